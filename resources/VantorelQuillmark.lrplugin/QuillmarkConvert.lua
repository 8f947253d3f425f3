--[[ Plug-In Extras command: hands the selected RAF photos to Vantorel Quillmark. ]]

local LrApplication = import 'LrApplication'
local LrDialogs = import 'LrDialogs'
local LrFileUtils = import 'LrFileUtils'
local LrTasks = import 'LrTasks'

local Shared = require 'QuillmarkShared'

local title = 'Vantorel Quillmark'

LrTasks.startAsyncTask(function()
    local catalog = LrApplication.activeCatalog()
    local photos = catalog:getTargetPhotos()
    local placeholders = {}
    local skipped = 0
    local failed = {}

    for _, photo in ipairs(photos) do
        local path = photo:getRawMetadata('path')
        if path == nil or not Shared.isRaf(path) or not LrFileUtils.exists(path) then
            skipped = skipped + 1
        else
            local placeholder = Shared.placeholderPathFor(path)
            if placeholder and Shared.writePlaceholder(placeholder, path) then
                placeholders[#placeholders + 1] = placeholder
            else
                failed[#failed + 1] = path
            end
        end
    end

    if #failed > 0 then
        LrDialogs.message(title, 'Unable to write the hand-over file beside:\n' .. table.concat(failed, '\n'),
                          'critical')
    end
    if #placeholders == 0 then
        if skipped > 0 and #failed == 0 then
            LrDialogs.message(title, 'None of the selected photos is a Fujifilm RAF file.', 'info')
        end
        return
    end

    local command = Shared.commandLine(Shared.programPath(), placeholders)
    if not command then
        for _, placeholder in ipairs(placeholders) do
            LrFileUtils.delete(placeholder)
        end
        LrDialogs.message(title, 'A file or program path holds a character that cannot be passed to the program.',
                          'critical')
        return
    end
    local status = LrTasks.execute(command)
    if status ~= 0 then
        for _, placeholder in ipairs(placeholders) do
            LrFileUtils.delete(placeholder)
        end
        LrDialogs.message(title, 'Unable to start Vantorel Quillmark at:\n' .. Shared.programPath() ..
                          '\nSet its location in the Plug-in Manager.', 'critical')
    elseif skipped > 0 then
        LrDialogs.message(title, skipped .. ' selected photo(s) are not RAF files and were left out.', 'info')
    end
end)
