#pragma once
// The logs of earlier runs, kept beside the current one as logrotate keeps them: a start that
// empties the log moves it to NAME.1 first, NAME.1 to NAME.2 and so on up to NAME.keep, so the log
// of a run that crashed is still there after the restart. What was NAME.keep is dropped.
#include <string>

namespace kestrel {

// Moves NAME aside as above. Nothing moves when keep is 0 or less or NAME does not exist. Returns
// why a move failed (empty when none did); NAME then stays where it is, so nothing is lost.
std::string KeepOldLogs(const std::string& fileName, int keep);

}  // namespace kestrel
