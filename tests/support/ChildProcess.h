#pragma once
// Starts a program for a test or a benchmark: this process's environment with
// `environment` laid over it, standard output and error appended to `log`.

#include <filesystem>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

// `arguments` starts with the program's path. -1 when it could not be started.
pid_t spawnLogged(const std::vector<std::string>& arguments, const std::map<std::string, std::string>& environment,
                  const std::filesystem::path& log);

}  // namespace testsupport
