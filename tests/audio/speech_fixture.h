/*
 * Turns a sentence into samples in two steps: speak has a child process write a temporary WAV
 * file, and read_wav walks that file's chunks into a CapturedAudio. A failure in either step comes
 * back as an empty optional. speak removes the temporary file before it returns, whether or not
 * the reading worked.
 */
#pragma once
// Speech for tests: espeak-ng renders a sentence to a WAV file, read back as
// captured audio (16-bit PCM scaled to -1..1). Header-only; used by the audio
// and voice-detector tests.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "audio/captured_audio.h"

extern char** environ;

namespace selvane::testing_support {

inline std::optional<CapturedAudio> read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto u32 = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] | bytes[at + 1] << 8 | bytes[at + 2] << 16 |
                                      static_cast<std::uint32_t>(bytes[at + 3]) << 24);
  };
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(bytes[at] | bytes[at + 1] << 8); };
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(&bytes[8], "WAVE", 4) != 0) {
    return std::nullopt;
  }
  CapturedAudio audio;
  // Stays 0 until a fmt chunk is read, so a data chunk that comes first is refused below.
  std::uint16_t bits = 0;
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    std::uint32_t size = u32(at + 4);
    // espeak-ng writing to a file leaves the data size at its maximum.
    std::size_t body_end = std::min<std::size_t>(bytes.size(), at + 8 + static_cast<std::size_t>(size));
    if (std::memcmp(&bytes[at], "fmt ", 4) == 0) {
      audio.channels = u16(at + 10);
      audio.sample_rate = u32(at + 12);
      bits = u16(at + 22);
    } else if (std::memcmp(&bytes[at], "data", 4) == 0) {
      if (bits != 16) return std::nullopt;
      // The i + 1 bound drops an odd trailing byte.
      for (std::size_t i = at + 8; i + 1 < body_end; i += 2) {
        // -32768 becomes -1.0 and 32767 becomes about 0.99997.
        audio.samples.push_back(static_cast<float>(static_cast<std::int16_t>(u16(i))) / 32768.0f);
      }
      return audio;
    }
    // Chunks are padded to an even length: after a 5-byte body one more byte is skipped.
    at = body_end + (size & 1);
  }
  return std::nullopt;
}

// Runs espeak-ng (no shell) and reads its output.
inline std::optional<CapturedAudio> speak(const std::string& text, const std::string& voice = "en") {
  char tmpl[] = "/tmp/selvane-speech-XXXXXX.wav";
  // The 4 is the length of ".wav", which mkstemps must leave in place after the X's.
  int fd = mkstemps(tmpl, 4);
  if (fd < 0) return std::nullopt;
  close(fd);
  std::string path = tmpl;
  std::vector<std::string> args = {"espeak-ng", "-v", voice, "-w", path, text};
  std::vector<char*> argv;
  // argv points into the strings of args, so args must stay unchanged until the spawn.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  std::optional<CapturedAudio> out;
  if (posix_spawnp(&pid, "espeak-ng", nullptr, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    // Waiting first means the child has finished writing the WAV before it is read, and it also
    // reaps the child.
    waitpid(pid, &status, 0);
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) out = read_wav(path);
  }
  std::remove(path.c_str());
  return out;
}

}  // namespace selvane::testing_support
