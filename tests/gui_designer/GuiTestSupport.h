// Helpers shared by the window tests.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include <wx/app.h>
#include <wx/memconf.h>
#include <wx/persist.h>

// The persistence manager of the tests: everything stays in memory.
class MemoryPersistence : public wxPersistenceManager {
public:
  wxConfigBase* GetConfig() const override { return &m_Config; }
  void Clear() { m_Config.DeleteAll(); }

private:
  mutable wxMemoryConfig m_Config;
};

MemoryPersistence& TestPersistence();

// Runs the event loop until done() holds or about two seconds pass.
inline bool PumpUntil(const std::function<bool()>& done) {
  for (int i = 0; i < 200; ++i) {
    wxTheApp->Yield(true);
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

inline void Pump(int rounds = 10) {
  for (int i = 0; i < rounds; ++i) {
    wxTheApp->Yield(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}
