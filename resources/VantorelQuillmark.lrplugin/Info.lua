--[[ Vantorel Quillmark plug-in for Lightroom Classic.
Adds "Convert RAF to DNG with Vantorel Quillmark" to the Plug-In Extras of the File and Library
menus. The command hands each selected RAF to the program: it writes a small placeholder file
beside the RAF (an XML file named <name>-VantorelEdit.dng whose masterRawFilePath element holds
the RAF's path) and starts the program with the placeholders on its command line. The program
converts each RAF and writes the DNG over its placeholder.
The plug-in's files sit flat in one folder: the program's installer copies no subfolders. ]]

return {
    LrSdkVersion = 6.0,
    LrSdkMinimumVersion = 6.0,
    LrToolkitIdentifier = 'com.vantorel.quillmark',
    LrPluginName = 'Vantorel Quillmark',
    LrPluginInfoProvider = 'QuillmarkPluginInfo.lua',

    LrExportMenuItems = {
        {
            title = 'Convert RAF to DNG with Vantorel Quillmark',
            file = 'QuillmarkConvert.lua',
            enabledWhen = 'photosSelected',
        },
    },
    LrLibraryMenuItems = {
        {
            title = 'Convert RAF to DNG with Vantorel Quillmark',
            file = 'QuillmarkConvert.lua',
            enabledWhen = 'photosSelected',
        },
    },

    VERSION = { major = 0, minor = 1, revision = 0, build = 0 },
}
