// The acknowledgements dialog: the licences of the libraries the program links.
#pragma once

#include <string_view>

#include "AckDialogBase.h"

// The notice text built into the program (UTF-8).
std::string_view NoticeText();

class AckDialog : public AckDialogBase {
 public:
  explicit AckDialog(wxWindow* parent);

 protected:
  void OnOkButton(wxCommandEvent& event) override;
};
