/*
 * Builds the JSON reply texts by appending to a string: member names are fixed literals, while
 * variable text goes through the quoting helpers.
 */
#include "commands/replies.h"

#include "core/json_text.h"

namespace selvane::commands {
namespace {

std::string_view bool_text(bool b) { return b ? "true" : "false"; }

}  // namespace

std::string model_status_json(const ModelStatus& status) {
  // The member order is written out by hand: "effective" comes before "engine" because f sorts
  // before n. A new member has to go in at its sorted place.
  std::string out = "{\"effective\":";
  append_json_quoted(out, status.effective);
  out += ",\"engine\":";
  append_json_quoted(out, status.engine);
  out += ",\"exists\":";
  out += bool_text(status.exists);
  out += ",\"loaded\":";
  out += bool_text(status.loaded);
  out += '}';
  return out;
}

std::string ai_status_json(const AiStatus& status) {
  std::string out = "{\"groq_key\":";
  out += bool_text(status.groq_key);
  out += ",\"ollama\":";
  out += bool_text(status.ollama);
  out += '}';
  return out;
}

std::string exists_json(bool exists) {
  std::string out = "{\"exists\":";
  out += bool_text(exists);
  out += '}';
  return out;
}

std::string string_list_json(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    // The comma goes before each item but the first, so an empty list gives [] and two items give
    // ["a","b"].
    if (i) out += ',';
    append_json_quoted(out, items[i]);
  }
  out += ']';
  return out;
}

std::string string_json(std::string_view text) { return json_quote(text); }

}  // namespace selvane::commands
