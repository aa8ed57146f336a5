#include "cli_loader/halfkay_route.h"

#include "cli_loader/halfkay_blocks.h"
#include "cli_loader/halfkay_board.h"
#include "cli_loader/output.h"
#include "cli_loader/status.h"
#include "cli_loader/step.h"

#include <condition_variable>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;

namespace
{

// Each block's own deadline, as teensy_loader_cli gives them (line 194):
// the first waits for the chip erase.
constexpr auto kFirstBlockLimit = 5s;
constexpr auto kBlockLimit = 500ms;
constexpr auto kRebootLimit = 500ms;
// A refused block is sent again after this pause, this often at most.
constexpr auto kRetryPause = 10ms;
constexpr int kAttempts = 4;

// Runs hid_write() on a thread of its own: the hidraw backend's write
// waits for the kernel's own 5 s limit, and a board that stopped
// answering must cost the loader no more than the block's deadline.
class ReportWriter
{
public:
    enum Result
    {
        Accepted,
        Refused,
        NoAnswer,
    };

    explicit ReportWriter(hid_device* device) : m_device(device)
    {
        std::thread([this] { work(); }).detach();
    }

    // Once a write hangs the thread keeps the writer: it is never freed.
    Result write(const HalfKayReport& report, Clock::time_point deadline, std::string& error)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_report = report;
        m_pending = true;
        m_done = false;
        m_wake.notify_all();
        if (!m_wake.wait_until(lock, deadline, [this] { return m_done; }))
            return NoAnswer;
        if (m_written == static_cast<int>(report.size()))
            return Accepted;
        error = m_error;
        return Refused;
    }

private:
    void work()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;)
        {
            m_wake.wait(lock, [this] { return m_pending; });
            m_pending = false;
            const HalfKayReport report = m_report;
            lock.unlock();
            const int written = hid_write(m_device, report.data(), report.size());
            const std::string error =
                written == static_cast<int>(report.size()) ? "" : asciiOf(hid_error(m_device));
            lock.lock();
            m_written = written;
            m_error = error;
            m_done = true;
            m_wake.notify_all();
        }
    }

    hid_device* m_device;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    HalfKayReport m_report{};
    bool m_pending = false;
    bool m_done = false;
    int m_written = 0;
    std::string m_error;
};

// Sends one report until it is accepted, the board has gone, or it was
// refused a few times; each attempt has the block's own time limit.
ReportWriter::Result send(ReportWriter& writer, const HalfKayReport& report, Clock::duration limit,
                          std::string& error)
{
    for (int attempt = 1;; ++attempt)
    {
        const ReportWriter::Result result = writer.write(report, Clock::now() + limit, error);
        if (result != ReportWriter::Refused || attempt == kAttempts || !halfKayListed())
            return result;
        std::this_thread::sleep_for(kRetryPause);
    }
}

int blockFailed(ReportWriter::Result result, unsigned long address, bool first,
                const std::string& error)
{
    const bool gone = result == ReportWriter::Refused && !halfKayListed();
    if (first)
    {
        // HalfKay erases the chip when the first block comes: it may have.
        if (gone)
            complain("the board went away as the write began: its firmware may be erased.");
        else if (result == ReportWriter::NoAnswer)
            complain("the board did not answer the first block: its firmware may be erased.");
        else
            complain("the board refused the first block (" + error +
                     "): its firmware may be erased.");
        complain("Unplug the printer's USB cable, plug it in again, press Boot and flash again.");
        return kBoardChanged;
    }
    if (gone)
    {
        complain("the board went away during the write, at " + hexAddress(address) + ".");
        complain(
            "The printer has no working firmware now: connect it, press Boot and flash again.");
    }
    else if (result == ReportWriter::NoAnswer)
    {
        complain("the board stopped answering during the write, at " + hexAddress(address) + ".");
        complain("It has no working firmware now: replug the USB cable, press Boot and flash "
                 "again.");
    }
    else
    {
        complain("the board refused the block at " + hexAddress(address) + " (" + error + ").");
        complain("The printer has no working firmware now: press Boot and flash again.");
    }
    return kBoardChanged;
}

} // namespace

int writeHalfKayBoard(const LoaderRun& run, hid_device* device)
{
    if (stopRequested())
        return stoppedUntouched();

    const std::vector<HalfKayBlock> blocks = halfKayBlocks(run.image);
    // From the first block on the board is touched: the write runs to its end.
    sayLine("Writing the firmware (" + std::to_string(run.bytes) + " bytes in " +
            std::to_string(blocks.size()) + " blocks); the first erases the flash memory.");
    // Kept for the whole run: a write that hangs keeps its thread (see write()).
    static ReportWriter* const kept = new ReportWriter(device);
    ReportWriter& writer = *kept;
    std::string error;
    for (size_t i = 0; i < blocks.size(); ++i)
    {
        const auto limit = i == 0 ? kFirstBlockLimit : kBlockLimit;
        const ReportWriter::Result result = send(writer, blocks[i].report, limit, error);
        if (result != ReportWriter::Accepted)
            return blockFailed(result, blocks[i].address, i == 0, error);
        if (run.options.verbose && (i + 1) % 64 == 0)
            sayLine("Written " + std::to_string(i + 1) + " of " + std::to_string(blocks.size()) +
                    " blocks.");
    }

    sayLine("Starting the new firmware.");
    const ReportWriter::Result started =
        writer.write(halfKayReboot(), Clock::now() + kRebootLimit, error);
    if (started == ReportWriter::Accepted)
        sayLine("Done: the firmware was written; this bootloader cannot read it back to compare.");
    else
    {
        sayLine("Done: the firmware was written (this bootloader cannot read it back to compare),");
        sayLine("but the board did not confirm its start: switch the printer off and on.");
    }
    return kWritten;
}
