#pragma once
// DigiRepeater: the handler behind the engine's OnDigi. It asks the policy, then carries the
// decision out: the BRUTUS cache when that road is taken, the activity light, and the send.
#include <functional>
#include <string>

#include "agw/AGWL2.h"
#include "digi/DigiPolicy.h"
#include "digi/L2Digi.h"
#include "log/Logger.h"

namespace kestrel {

class DigiRepeater {
public:
    DigiRepeater(const DigiPolicy& policy, const Logger& log, std::function<void()> onRepeat);

    // The engine's OnDigi: result 0, 1001 or 1002.
    void OnDigi(TL2Digi& engine, TL2& link, int port, const std::string& from, const std::string& to,
                const std::string& call, std::string& frame, int& result) const;

private:
    const DigiPolicy& policy_;
    const Logger& log_;
    std::function<void()> onRepeat_;
};

}  // namespace kestrel
