#pragma once
// The option controls of the main window and what each one's change does to the store and to the
// options record or window state: which row of the options table it writes and how the event
// becomes that row's value. The window's handlers only read their control and call in here, so
// every decision except the dialogs is made, and tested, without a window.
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "OptionsLoader.h"
#include "OptionsTable.h"
#include "SettingsStore.h"

// How a control's event becomes the value of its key.
enum class ControlInput : uint8_t {
    kIndex,         // a choice's entry index, stored as it is
    kBayerEntry,    // the Bayer choice's entry, stored as its method value
    kIndexPlusOne,  // the sequence-digits choice: entry + 1
    kCheck,         // a check box's state
    kText,          // a text field's whole text; an empty text removes the key
    kNumberText,    // a number field: a whole base-10 number of at least the row's minimum, else 1
    kFixed,         // a radio button: the control's own value
};

struct OptionControl {
    const char* handler;  // the window's handler, "OnChooseClarity"
    const char* control;  // the control, "m_ClarityChoice"
    const char* key;      // the options-table row it writes
    ControlInput input;
    int32_t fixed;  // kFixed: the value written
};

// Every control whose change writes one key, in the order of the pages.
std::span<const OptionControl> OptionControls();
const OptionControl* FindControlByHandler(std::string_view handler);

// What the event carries: a choice's selection or a check box's state, or a text field's text.
struct ControlEvent {
    long selection = 0;
    bool checked = false;
    std::wstring text;
};

// One control change: the row, the value for it, and whether a number field held no valid number
// (the window then shows "1" in it).
struct ControlChange {
    const OptionRow* row = nullptr;
    OptionValue value;
    bool numberReplaced = false;
};

ControlChange ChangeForControl(const OptionControl& control, const ControlEvent& event);

// Writes the change's key and sets its field in one step (false, nothing changed: refused).
bool ApplyControlChange(SettingsStore& store, const ControlChange& change, ConversionOptions& record,
                        WindowState& state);

// The save-to and open-with steps that go with the folder and application dialogs.
// A chosen output folder: location 2 and the folder, in the store and the state.
void ApplySaveToFolder(SettingsStore& store, const std::wstring& folder, WindowState& state);
// No folder left: back to saving beside the source, the folder key removed.
void ApplySaveBesideSource(SettingsStore& store, WindowState& state);
// "Subfolder with original(s):" chosen: location 1 and the name as the field holds it, even empty.
void ApplySaveToSubfolder(SettingsStore& store, const std::wstring& name, WindowState& state);
// "After save open with:": on with an application path, or off; `path` nullptr leaves the path
// alone; an empty path removes its key.
void ApplyOpenWith(SettingsStore& store, bool on, const std::wstring* path, ConversionOptions& record);
// A chosen application: its path only, the switch as it is.
void ApplyOpenWithPath(SettingsStore& store, const std::wstring& path, ConversionOptions& record);
