// The log window: the workers' lines in the colour of their kind, an errors-only filter, and
// the main window's Log menu item kept in step with its visibility.
#pragma once

#include <cstdint>

#include <wx/colour.h>

#include "LogDialogBase.h"

class wxThreadEvent;

// LogMessageKind: 0 stage or information, 1 success, 2 notice, 3 error, 4 canceled.
// The text colour of a kind. On a dark appearance the rich text's background is dark, where the
// information colour of the light palette cannot be read: that one kind gets a light tone.
wxColour LogKindColour(int32_t kind, bool dark);

// The Log menu item and its two labels.
inline constexpr int kLogShowMenuId = 3232;
inline constexpr const char* kLogShowLabel = "Show\tCtrl+L";
inline constexpr const char* kLogHideLabel = "Hide\tCtrl+L";

class LogDialog : public LogDialogBase {
 public:
  explicit LogDialog(wxWindow* parent);

  void SetLogErrorsOnly(bool on) { m_ErrorsOnly = on; }
  bool LogErrorsOnly() const { return m_ErrorsOnly; }

  // Appends one message at the end, whatever the caret; an error also shows the window.
  void AppendMessage(int32_t kind, const wxString& text);
  void Clear();

  virtual void OnThreadMessage(wxThreadEvent& event);

 protected:
  void OnClose(wxCloseEvent& event) override;

 private:
  // Sets the parent's Log menu item label; false when it has none.
  bool SetLogMenuLabel(const wxString& label);
  wxString LogMenuLabel() const;

  bool m_ErrorsOnly = false;
};
