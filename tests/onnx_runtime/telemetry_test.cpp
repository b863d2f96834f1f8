// ONNX Runtime's telemetry stays off in every process that makes the
// program's environment, whichever user makes it first: no mat-debug-<pid>.log in the temporary folders
// and nothing under the home or cache folders, whatever the starting
// environment says about telemetry.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using selvane::testing::TempDir;

// One run of the probe; what is both its first argument and the start of the test's name.
struct Case {
  const char* what;
  const char* model;
  const char* telemetry;  // the starting environment's value; nullptr: absent
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Case.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.what << " with ORT_DISABLE_TELEMETRY " << (c.telemetry ? c.telemetry : "absent");
}

std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> out;
  // Folders are listed as well as files, so even an empty folder left behind fails the test. The
  // iterator throws if dir does not exist.
  for (const auto& entry : fs::recursive_directory_iterator(dir)) out.push_back(entry.path().string());
  return out;
}

// Runs the probe with only the given environment; its exit status and pid.
std::pair<int, pid_t> run_probe(const Case& c, const std::vector<std::string>& env) {
  // The pointers lead into the strings of env, which must stay unchanged until the child has
  // started. execve finds the end of the list by its null pointer.
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const char* argv[] = {ORT_ENV_PROBE, c.what, c.model, nullptr};
  const pid_t pid = ::fork();
  // The lists are built before the fork, leaving the child only execve and _exit. If execve fails,
  // status 127 reaches the parent and fails the test's exit check.
  if (pid == 0) {
    ::execve(ORT_ENV_PROBE, const_cast<char**>(argv), envp.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // This is the raw wait status, to be read with WIFEXITED and WEXITSTATUS.
  return {status, pid};
}

class OnnxTelemetry : public ::testing::TestWithParam<Case> {};

TEST_P(OnnxTelemetry, MakingTheEnvironmentWritesNothingOutsideTheProgramsFolders) {
  const Case& c = GetParam();
  TempDir root;
  const fs::path home = root.path() / "home", cache = root.path() / "cache", tmp = root.path() / "tmp";
  for (const auto& d : {home, cache, tmp}) fs::create_directories(d);
  // This is the probe's whole environment; nothing is inherited from the test's own, so a
  // telemetry setting there cannot change the result.
  std::vector<std::string> env{"HOME=" + home.string(), "XDG_CACHE_HOME=" + cache.string(),
                               "TMPDIR=" + tmp.string(), "PATH=/usr/bin:/bin"};
  if (c.telemetry) env.push_back(std::string("ORT_DISABLE_TELEMETRY=") + c.telemetry);

  const auto [status, pid] = run_probe(c, env);
  // The log is looked for in /tmp as well as in TMPDIR. Other processes share /tmp, so only the
  // name with the probe's pid counts.
  const fs::path shared_log = fs::path("/tmp") / ("mat-debug-" + std::to_string(pid) + ".log");
  const bool left_log = fs::exists(shared_log);
  // Removed before the first ASSERT, which would return early and leave the log behind.
  if (left_log) fs::remove(shared_log);

  // A probe that failed early would leave the folders empty too, so the checks below mean
  // something only after a clean exit.
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
  EXPECT_FALSE(left_log) << shared_log;
  EXPECT_EQ(files_under(home), std::vector<std::string>{});
  EXPECT_EQ(files_under(cache), std::vector<std::string>{});
  EXPECT_EQ(files_under(tmp), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Environments, OnnxTelemetry,
                         ::testing::Values(Case{"vad", SILERO_MODEL_PATH, nullptr},
                                           Case{"parakeet", PARAKEET_MODEL_PATH, nullptr},
                                           Case{"vad", SILERO_MODEL_PATH, "0"},
                                           Case{"parakeet", PARAKEET_MODEL_PATH, "0"}),
                         [](const auto& info) {
                           // Names must be unique and hold only letters, digits and underscores,
                           // for instance vad_Unset and parakeet_UserSaysOn.
                           return std::string(info.param.what) + (info.param.telemetry ? "_UserSaysOn" : "_Unset");
                         });

}  // namespace
