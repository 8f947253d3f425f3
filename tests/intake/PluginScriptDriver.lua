-- Runs the plug-in's shared helpers outside Lightroom, with small stand-ins for the SDK
-- namespaces they use: writes the placeholder for a RAF and prints its path and the RAF's path
-- quoted for the shell. Arguments: the plug-in folder, the RAF path.
local folder, raf = arg[1], arg[2]
package.path = folder .. '/?.lua;' .. package.path

local stubs = {
    LrPathUtils = {
        extension = function(p) return p:match('%.([^./]*)$') or '' end,
        parent = function(p) return p:match('^(.*)/[^/]*$') end,
        leafName = function(p) return p:match('([^/]*)$') end,
        removeExtension = function(p) return (p:gsub('%.[^./]*$', '')) end,
        child = function(d, n) return d .. '/' .. n end,
    },
    LrFileUtils = {
        exists = function(p)
            local f = io.open(p, 'rb')
            if f then f:close() return 'file' end
            return false
        end,
    },
    LrPrefs = { prefsForPlugin = function() return {} end },
}
function import(name) return stubs[name] end

local Shared = require 'QuillmarkShared'
assert(Shared.isRaf(raf))
local placeholder = assert(Shared.placeholderPathFor(raf))
assert(Shared.writePlaceholder(placeholder, raf))
io.write(placeholder, '\n', Shared.quoteArgument(raf), '\n')
