--[[ Plug-in Manager section: where the program is. ]]

local LrView = import 'LrView'
local LrPrefs = import 'LrPrefs'

local Shared = require 'QuillmarkShared'

return {
    sectionsForTopOfDialog = function(f, propertyTable)
        local prefs = LrPrefs.prefsForPlugin()
        if prefs.programPath == nil or prefs.programPath == '' then
            prefs.programPath = Shared.defaultProgramPath()
        end
        local bind = LrView.bind
        return {
            {
                title = 'Vantorel Quillmark',
                f:row {
                    f:static_text { title = 'Program:', alignment = 'right' },
                    f:edit_field {
                        value = bind { key = 'programPath', bind_to_object = prefs },
                        fill_horizontal = 1,
                        width_in_chars = 50,
                    },
                },
            },
        }
    end,
}
