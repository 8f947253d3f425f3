#pragma once

// Asked before each unit of long work; raises dng_error_user_canceled to stop it.
class dng_abort_sniffer {
public:
    virtual ~dng_abort_sniffer() = default;

    // Calls Sniff on the sniffer when there is one; sniffers that are not thread-safe are
    // asked one thread at a time.
    static void SniffForAbort(dng_abort_sniffer* sniffer);

    virtual void StartTask(const char* name, double fract) {}
    virtual void EndTask() {}
    virtual void UpdateProgress(double fract) {}
    virtual bool ThreadSafe() const { return false; }

protected:
    virtual void Sniff() = 0;
};
