// A toggle recording that closes a segment during a pause and then stops,
// with the cloud engine's address behind a name server that never answers
// (private_name_server.h): the segment's request waits for the system's
// resolver to give up, and the rest of the recording does not wait again.
// The real HTTP client and the real resolver, with the cloud's own limits.
#include <gtest/gtest.h>

#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "../support/private_name_server.h"
#include "engine/groq_transcription.h"
#include "paused_dictation.h"

namespace selvane::dictation {
namespace {

using namespace testing;

class SilentNameServer : public selvane::testing::SilentNameServerTest {
 protected:
  void SetUp() override {
    SilentNameServerTest::SetUp();
    if (HasFatalFailure()) return;
    rig.load_engine(true);
    rig.sv.transcribe = [this](const Engine& e, std::span<const float> s, std::string_view language,
                               engine::CloudSilence& silence) {
      engine::GroqOptions options;
      options.base_url = "http://cloud.silent.test";
      options.silence = &silence;
      auto text = engine::transcribe_groq(std::get<Engine::Groq>(e.kind()).key, s, language, options);
      std::lock_guard lock(m_);
      pieces_.push_back({text ? "" : text.error(), name_server_->unanswered()});
      return text;
    };
  }

  struct Piece {
    std::string error;
    int queries_after;  // the name server's unanswered queries once it ended
  };
  std::vector<Piece> pieces() {
    std::lock_guard lock(m_);
    return pieces_;
  }

  Rig rig;
  std::mutex m_;
  std::vector<Piece> pieces_;
};

TEST_F(SilentNameServer, MarksTheServiceSilentOncePerRecording) {
  const std::string error = "groq: Could not resolve host: cloud.silent.test";
  // The second recording asks the name server anew.
  for (int recording = 0; recording < 2; ++recording) {
    SCOPED_TRACE(recording);
    const int queries_before = name_server_->unanswered();
    const std::size_t pieces_before = pieces().size();
    dictate_with_a_pause(rig);
    const auto all = pieces();
    ASSERT_EQ(all.size(), pieces_before + 2);
    const Piece& segment = all[pieces_before];
    const Piece& rest = all[pieces_before + 1];
    // The segment's request asked the name server and waited for it ...
    EXPECT_EQ(segment.error, error);
    EXPECT_GT(segment.queries_after, queries_before);
    // ... and the rest of the recording ended at once with its error,
    // without asking again.
    EXPECT_EQ(rest.error, error);
    EXPECT_EQ(rest.queries_after, segment.queries_after);
    EXPECT_EQ(rig.states().back(), state_json("error", error));
    EXPECT_FALSE(rig.state.busy);
  }
  EXPECT_TRUE(rig.paster.pasted().empty());
}

}  // namespace
}  // namespace selvane::dictation
