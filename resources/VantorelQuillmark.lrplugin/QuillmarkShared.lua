--[[ Helpers shared by the plug-in's scripts: where the program is, how a placeholder is written
and how the command line is built. ]]

local LrPathUtils = import 'LrPathUtils'
local LrFileUtils = import 'LrFileUtils'
local LrPrefs = import 'LrPrefs'

local Shared = {}

-- Where the program usually lives; the Plug-in Manager section changes it.
function Shared.defaultProgramPath()
    if WIN_ENV then
        return 'C:\\Program Files\\Vantorel Quillmark\\VantorelQuillmark.exe'
    end
    return '/Applications/Vantorel Quillmark.app/Contents/MacOS/VantorelQuillmark'
end

function Shared.programPath()
    local prefs = LrPrefs.prefsForPlugin()
    local path = prefs.programPath
    if path == nil or path == '' then
        path = Shared.defaultProgramPath()
    end
    return path
end

function Shared.isRaf(path)
    local ext = LrPathUtils.extension(path) or ''
    return string.lower(ext) == 'raf'
end

local function xmlEscape(text)
    return (string.gsub(text, '[&<>"\']', {
        ['&'] = '&amp;', ['<'] = '&lt;', ['>'] = '&gt;', ['"'] = '&quot;', ["'"] = '&apos;',
    }))
end

-- A free placeholder name beside the RAF: <name>-VantorelEdit.dng, then -VantorelEdit-2.dng and
-- so on, so an earlier conversion's DNG is never taken for a placeholder and overwritten.
function Shared.placeholderPathFor(rafPath)
    local folder = LrPathUtils.parent(rafPath)
    local base = LrPathUtils.removeExtension(LrPathUtils.leafName(rafPath))
    local candidate = LrPathUtils.child(folder, base .. '-VantorelEdit.dng')
    local n = 2
    while LrFileUtils.exists(candidate) and n < 1000 do
        candidate = LrPathUtils.child(folder, base .. '-VantorelEdit-' .. n .. '.dng')
        n = n + 1
    end
    if LrFileUtils.exists(candidate) then
        return nil
    end
    return candidate
end

-- Writes the placeholder; returns true when the whole file was written.
function Shared.writePlaceholder(placeholderPath, rafPath)
    local file = io.open(placeholderPath, 'wb')
    if not file then
        return false
    end
    local ok = file:write('<?xml version="1.0" encoding="UTF-8"?>\n<masterRawFilePath>',
                          xmlEscape(rafPath), '</masterRawFilePath>\n')
    local closed = file:close()
    return ok ~= nil and closed ~= nil
end

-- One argument for the shell that starts the program, or nil when it cannot be passed safely.
function Shared.quoteArgument(text)
    if WIN_ENV then
        -- cmd.exe expands %...% even inside quotes, and a quote cannot be escaped for it.
        if string.find(text, '["%%]') then
            return nil
        end
        return '"' .. text .. '"'
    end
    return "'" .. string.gsub(text, "'", "'\\''") .. "'"
end

-- The command that starts the program (or hands the files to the running one) without waiting
-- for it to end.
function Shared.commandLine(programPath, arguments)
    local parts = {}
    for _, argument in ipairs(arguments) do
        local quoted = Shared.quoteArgument(argument)
        if not quoted then
            return nil
        end
        parts[#parts + 1] = quoted
    end
    local program = Shared.quoteArgument(programPath)
    if not program then
        return nil
    end
    local line = table.concat(parts, ' ')
    if WIN_ENV then
        return '"start "" ' .. program .. ' ' .. line .. '"'
    end
    return program .. ' ' .. line .. ' >/dev/null 2>&1 &'
end

return Shared
