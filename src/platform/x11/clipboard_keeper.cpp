/*
 * Holds both ends of a short exchange over a socket pair. start_clipboard_keeper spawns the keeper
 * with the take time and text length as arguments, sends the bare text, and reads one line back.
 * run_clipboard_keeper forks, reads exactly that many bytes, takes the clipboard, answers, and
 * then serves requests until it loses the clipboard or the display. The stream has no end mark for
 * the text, so the length argument must match the bytes sent, and the three answer strings are
 * shared by both sides.
 */
#include "platform/x11/clipboard_keeper.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "platform/x11/clipboard_serving.h"
#include "platform/x11/xcb_loop.h"

extern char** environ;

namespace selvane::platform {

using Clock = std::chrono::steady_clock;

namespace {

// The keeper's one-line answers.
constexpr std::string_view kOwned = "owned\n";
constexpr std::string_view kTaken = "taken\n";
constexpr std::string_view kFailed = "failed: ";

// Rounds up, so 0.3 ms left gives 1 and poll still waits instead of reporting a timeout early. A
// passed deadline gives 0, since a negative number would make poll wait without limit.
int milliseconds_until(Clock::time_point deadline) {
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(left);
}

// Owns one descriptor, with -1 for none. Copying is off because two owners would close the same
// number twice.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

Result<void> send_all(int fd, std::string_view bytes, Clock::time_point deadline) {
  while (!bytes.empty()) {
    pollfd p{fd, POLLOUT, 0};
    if (::poll(&p, 1, milliseconds_until(deadline)) == 0) return fail("the keeper did not take the text in time");
    // MSG_NOSIGNAL turns a vanished keeper into an error instead of a SIGPIPE that would end the
    // program. MSG_DONTWAIT leaves the waiting to poll, which knows the deadline; a partial send
    // just goes round again with the rest.
    ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail("the keeper ended before it had the text");
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Result<std::string> read_line(int fd, Clock::time_point deadline) {
  std::string line;
  while (line.empty() || line.back() != '\n') {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, milliseconds_until(deadline)) == 0) return fail("the keeper did not take the clipboard in time");
    char buffer[256];
    ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // Zero means that every copy of the other end is closed, so the keeper ended before it
    // finished its line.
    if (n <= 0) return fail("the keeper ended without an answer");
    line.append(buffer, static_cast<std::size_t>(n));
  }
  return line;
}

// The keeper forks away at once; its first process is reaped here, so that
// none is left for a restarted program to carry.
void reap(pid_t pid, Clock::time_point deadline) {
  // Polls, since waitpid has no timeout. An error from waitpid also ends the loop, as only 0 means
  // that the child still runs.
  while (::waitpid(pid, nullptr, WNOHANG) == 0 && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
}

}  // namespace

Result<Keeping> start_clipboard_keeper(const std::filesystem::path& program, const OwnedText& owned,
                                       Clock::time_point deadline) {
  int pair[2];
  // Close-on-exec keeps both original descriptors out of the keeper; the copies that dup2 makes as
  // 0 and 1 do not carry the flag and stay open there.
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0)
    return fail(fmt::format("cannot make a socket: {}", std::strerror(errno)));
  Fd ours(pair[0]), theirs(pair[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 0);
  posix_spawn_file_actions_adddup2(&actions, theirs.get(), 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // A session of its own, with the signals a program starts with.
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, and the signal mask is inherited, so both are
  // reset explicitly.
  for (int signal_number : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) sigaddset(&defaults, signal_number);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::string path = program.string(), since = std::to_string(owned.since), size = std::to_string(owned.text.size());
  char* argv[] = {path.data(), since.data(), size.data(), nullptr};
  pid_t pid = -1;
  int spawned = ::posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  // posix_spawn returns the error number itself, so the message is made from that and not from
  // errno.
  if (spawned != 0) return fail(fmt::format("cannot start {}: {}", path, std::strerror(spawned)));
  // Our copy of the keeper's end has to go before we read: while it is open, a keeper that died
  // would look like one that is still silent.
  theirs.reset();

  // Both steps sit in one lambda so that a failure in either still reaches reap() below.
  auto answer = [&]() -> Result<std::string> {
    if (auto sent = send_all(ours.get(), owned.text, deadline); !sent) return fail(sent.error());
    return read_line(ours.get(), deadline);
  }();
  reap(pid, deadline);
  if (!answer) return fail(answer.error());
  if (*answer == kOwned) return Keeping::Kept;
  if (*answer == kTaken) return Keeping::TakenMeanwhile;
  // Drops the prefix and the final newline: "failed: cannot fork\n" has 20 characters, and 20 - 8
  // - 1 = 11 leaves "cannot fork".
  if (answer->starts_with(kFailed))
    return fail("the keeper: " + answer->substr(kFailed.size(), answer->size() - kFailed.size() - 1));
  return fail("the keeper gave an answer of no known kind");
}

// ----- the keeper -----

namespace {

void say(std::string_view line) {
  while (!line.empty()) {
    ssize_t n = ::write(1, line.data(), line.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // the program is gone: the answer has nobody to go to
    line.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Returns 1 so that the caller can report and end with a failing exit status in one statement.
int say_failed(const std::string& why) {
  say(fmt::format("{}{}\n", kFailed, why));
  return 1;
}

// Accepts only a text that is a number from end to end and fits T: an empty text, "12x", a value
// too large, and "-1" for the unsigned types used here are all refused.
template <typename T>
bool parse(const char* text, T& value) {
  const char* end = text + std::strlen(text);
  auto [at, error] = std::from_chars(text, end, value);
  return error == std::errc() && at == end && at != text;
}

// The string's size on entry is the number of bytes to wait for; a size of 0 succeeds without
// reading. End of input before that is a failure.
bool read_exactly(std::string& text) {
  std::size_t got = 0;
  while (got < text.size()) {
    ssize_t n = ::read(0, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    got += static_cast<std::size_t>(n);
  }
  return true;
}

// Serves until another program owns the clipboard or the display closes.
void serve(x11::XcbLoop& loop, x11::ClipboardServing& serving, xcb_window_t window) {
  for (;;) {
    while (xcb_generic_event_t* ev = loop.next_event()) {
      // The top bit only marks an event sent by another client through SendEvent; without the mask
      // such events would match no type.
      const auto type = ev->response_type & 0x7f;
      if (type == XCB_SELECTION_REQUEST) {
        serving.serve(*reinterpret_cast<xcb_selection_request_event_t*>(ev));
      } else if (type == XCB_SELECTION_CLEAR) {
        auto* clear = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
        if (clear->selection == serving.clipboard_atom()) {
          std::free(ev);
          return;
        }
      } else if (type == XCB_PROPERTY_NOTIFY) {
        auto* p = reinterpret_cast<xcb_property_notify_event_t*>(ev);
        // A deletion in a window other than ours is a requestor asking for the next chunk of a
        // large text.
        if (p->window != window && p->state == XCB_PROPERTY_DELETE) serving.on_property_delete(*p);
      }
      std::free(ev);
    }
    if (loop.lost()) return;
    // The wait is bounded while transfers run, so that stalled ones are dropped even if no event
    // arrives.
    loop.wait(serving.drop_stale_transfers());
  }
}

}  // namespace

int run_clipboard_keeper(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  // Nothing of the program's beyond the socket: no descriptor it left open
  // by mistake stays open for as long as we run.
  ::close_range(3, ~0U, 0);
  std::uint32_t since = 0;
  std::size_t size = 0;
  if (argc != 3 || !parse(argv[1], since) || !parse(argv[2], size)) return say_failed("wrong arguments");
  // Away from the program: its child ends here, and the grandchild that
  // keeps the text is nobody's to wait for.
  pid_t child = ::fork();
  if (child < 0) return say_failed("cannot fork");
  // _exit skips the exit handlers and buffers that the two processes share after the fork. The
  // starting program's reap() waits for this exit, not for the grandchild's.
  if (child > 0) ::_exit(0);
  (void)!::chdir("/");

  std::string text(size, '\0');
  // Short: the program ended while it wrote, and a cut text is no one's.
  if (!read_exactly(text)) return 1;
  // The display is opened after the fork, so the connection belongs to the grandchild alone.
  auto loop = x11::XcbLoop::open();
  if (!loop) return say_failed(loop.error());
  xcb_connection_t* c = (*loop)->conn();
  const xcb_window_t window = xcb_generate_id(c);
  // An input-only window, never mapped here, whose job is to own the selection. It needs no event
  // mask: the server sends selection requests and clears to the owner regardless.
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, (*loop)->root(), -10, -10, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  x11::ClipboardServing serving(c, window);
  if (!serving.take(std::make_shared<const std::string>(std::move(text)), since)) {
    // Exit status 0, because losing to a newer copy is an expected outcome and not a failure.
    say(kTaken);
    return 0;
  }
  // Said only after take() has confirmed the ownership, since the program may end as soon as it
  // reads this.
  say(kOwned);
  // The program may be gone: nothing more goes to it or comes from it.
  const int null = ::open("/dev/null", O_RDWR);
  ::dup2(null, 0);
  ::dup2(null, 1);
  // Closes the spare descriptor only; 0 and 1 must stay open, and -1 from a failed open is
  // skipped.
  if (null > 1) ::close(null);
  serve(**loop, serving, window);
  return 0;
}

}  // namespace selvane::platform
