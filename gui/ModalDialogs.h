#pragma once
// The modal dialogs on screen (message boxes and file dialogs included), innermost last, seen
// through the toolkit's modal hook. A shutdown ends them with their cancel answer, and every
// dialog that would open after that returns its cancel answer at once.
#include <atomic>
#include <functional>
#include <vector>

#include <wx/modalhook.h>

class ModalDialogs : public wxModalDialogHook {
public:
    ModalDialogs();
    ~ModalDialogs() override;
    ModalDialogs(const ModalDialogs&) = delete;
    ModalDialogs& operator=(const ModalDialogs&) = delete;

    // Whether a modal dialog is open; any thread may ask.
    bool Any() const { return m_Open.load() > 0; }

    // GUI thread. Ends every open modal dialog with its cancel answer and refuses the ones that
    // would open from now on. `then` runs on the GUI thread once the last modal loop has returned
    // (at once when none is open).
    void CancelAll(std::function<void()> then);

protected:
    int Enter(wxDialog* dialog) override;
    void Exit(wxDialog* dialog) override;

private:
    std::vector<wxDialog*> m_Dialogs;
    std::atomic<int> m_Open{0};
    bool m_Cancelling = false;
    std::function<void()> m_Then;
};
