#pragma once
// A private PulseAudio server for a test: its own runtime folder, a native
// socket there, a null sink (whose monitor must never be offered as a
// microphone) and pipe sources that the test feeds through FIFOs. This
// process is pointed at it through PULSE_SERVER. Stopped by its pid.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace selvane::testing_support {

struct PipeSource {
  std::string name;         // source name
  std::string description;  // no quotes or backslashes
  int rate;
  int channels;
};

class PrivatePulse {
 public:
  explicit PrivatePulse(const std::vector<PipeSource>& sources, const std::string& default_source = "") {
    char tmpl[] = "/tmp/selvane-pulse-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::ofstream script(dir_ / "server.pa");
    script << "load-module module-native-protocol-unix socket=" << socket() << " auth-anonymous=1\n";
    script << "load-module module-null-sink sink_name=speakers\n";
    for (const auto& s : sources) script << load_line(s) << "\n";
    if (!default_source.empty()) script << "set-default-source " << default_source << "\n";
    script.close();

    start_server();
    setenv("PULSE_SERVER", ("unix:" + socket().string()).c_str(), 1);
  }

  ~PrivatePulse() {
    stop_server(SIGTERM);
    unsetenv("PULSE_SERVER");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Ends the server the way a crash does: no goodbye to its clients.
  void kill_server() { stop_server(SIGKILL); }

  // A new server on the same socket and configuration, as after a restart of
  // the sound server; what the killed one left behind is cleared first.
  void start_again() {
    std::error_code ec;
    std::filesystem::remove(socket(), ec);
    for (const auto& entry : std::filesystem::directory_iterator(dir_, ec))
      if (entry.path().extension() == ".fifo") std::filesystem::remove(entry.path(), ec);
    start_server();
  }

  bool running() const { return pid_ > 0 && std::filesystem::exists(socket()); }
  std::filesystem::path socket() const { return dir_ / "native"; }
  std::filesystem::path fifo(const std::string& source) const { return dir_ / (source + ".fifo"); }

  std::string load_line(const PipeSource& s) const {
    return "load-module module-pipe-source source_name=" + s.name + " file=" + fifo(s.name).string() +
           " format=s16le rate=" + std::to_string(s.rate) + " channels=" + std::to_string(s.channels) +
           " source_properties=device.description=\"" + escape_spaces(s.description) + "\"";
  }

  // Runs pactl against this server; true when it succeeded.
  bool pactl(std::vector<std::string> args) const {
    args.insert(args.begin(), "pactl");
    std::vector<std::string> env = {"PULSE_SERVER=unix:" + socket().string(), "HOME=" + dir_.string(),
                                    "PATH=/usr/bin:/bin"};
    pid_t pid = spawn(args, env);
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  static std::string escape_spaces(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == ' ') out += '\\';
      out += c;
    }
    return out;
  }

  static pid_t spawn(std::vector<std::string> args, std::vector<std::string> env) {
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    std::string path = "/usr/bin/" + args[0];
    if (posix_spawn(&pid, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  void start_server() {
    std::string home = "HOME=" + dir_.string();
    std::string runtime = "PULSE_RUNTIME_PATH=" + dir_.string();
    std::string xdg = "XDG_RUNTIME_DIR=" + dir_.string();
    std::vector<std::string> env_strings = {home, runtime, xdg, "PATH=/usr/bin:/bin"};
    std::vector<std::string> args = {"pulseaudio", "-n", "--daemonize=no", "--system=no",
                                     "--exit-idle-time=-1", "--use-pid-file=no", "--disallow-exit=no",
                                     "--log-target=file:" + (dir_ / "server.log").string(),
                                     "-F", (dir_ / "server.pa").string()};
    pid_ = spawn(args, env_strings);
    // A loaded machine can take a while to start the server.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!std::filesystem::exists(socket()) && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  }

  void stop_server(int signal) {
    if (pid_ <= 0) return;
    kill(pid_, signal);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

}  // namespace selvane::testing_support
