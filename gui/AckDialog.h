// The acknowledgements dialog: the licences of the libraries the program links.
#pragma once

#include <string_view>

#include "AckDialogBase.h"

// The notice text built into the program (UTF-8).
std::string_view NoticeText();

class AckDialog : public AckDialogBase {
 public:
  // The notice's line width in characters.
  static constexpr int kNoticeColumns = 80;

  explicit AckDialog(wxWindow* parent);

 protected:
  void OnOkButton(wxCommandEvent& event) override;
};
