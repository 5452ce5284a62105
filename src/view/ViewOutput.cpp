#include "view/ViewOutput.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrel {

bool ViewWanted(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || (flags & O_ACCMODE) == O_RDONLY)
        return false;
    struct stat out {};
    struct stat null {};
    if (::fstat(fd, &out) != 0)
        return false;
    return !(S_ISCHR(out.st_mode) && ::stat("/dev/null", &null) == 0 && out.st_rdev == null.st_rdev);
}

ViewOutput::ViewOutput(EventLoop& loop, int fd) : loop_(loop), writer_(fd), self_(std::make_shared<ViewOutput*>(this))
{
    retry_ = std::make_unique<Timer>(loop_, RetryMs, false);
    retry_->OnTimer = [this] {
        retry_->SetEnabled(false);
        Flush();
    };
}

ViewOutput::~ViewOutput() = default;

bool ViewOutput::Line(std::string_view text)
{
    if (failed_)
        return false;
    // A file never waits: what is queued for it goes now rather than a line being refused.
    if (!writer_.MayRefuse() && pending_.size() + text.size() + 1 > MaxPending)
        Flush();
    if (pending_.size() + text.size() + 1 > MaxPending) {
        refused_ = true;
        schedule();
        return false;
    }
    pending_.append(text);
    pending_ += '\n';
    schedule();
    return true;
}

void ViewOutput::schedule()
{
    // A waiting retry writes the new lines too.
    if (posted_ || retry_->Enabled())
        return;
    posted_ = true;
    loop_.Post([self = std::weak_ptr<ViewOutput*>(self_)] {
        if (const auto output = self.lock()) {
            (*output)->posted_ = false;
            (*output)->Flush();
        }
    });
}

void ViewOutput::Flush()
{
    if (failed_ || pending_.empty())
        return;
    // Poll only tells whether to step aside for a batch: the writes themselves never wait.
    const int ready = writer_.Ready();
    if (ready < 0) {
        fail();
        return;
    }
    std::size_t written = 0;
    while (ready > 0 && written < pending_.size()) {
        if (!steppedAside_) {
            steppedAside_ = true;
            BeforeWrite();
        }
        const long count = writer_.Write(std::string_view(pending_).substr(written));
        if (count < 0) {
            fail();
            return;
        }
        if (count == 0)
            break;
        written += static_cast<std::size_t>(count);
    }
    pending_.erase(0, written);
    if (pending_.empty() && refused_) {
        refused_ = false;
        OnRoom();
        // What it queued has a flush posted; the screen stays ours until that is out too.
        if (!pending_.empty())
            return;
    }
    if (!pending_.empty()) {
        retry_->SetEnabled(true);
        return;
    }
    if (steppedAside_) {
        steppedAside_ = false;
        AfterWrite();
    }
}

void ViewOutput::fail()
{
    failed_ = true;
    retry_->SetEnabled(false);
    std::string().swap(pending_);
    if (steppedAside_) {
        steppedAside_ = false;
        AfterWrite();
    }
    OnFailed();
}

}  // namespace kestrel
