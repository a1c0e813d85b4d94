#include "history/history_text_parser.hpp"

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace fenwyrd {

namespace {

using Json = nlohmann::ordered_json;

// Writing a value back recurses once per level of nesting; a file nested deeper than any history
// could be would overflow the stack at the end of the run, so it counts as damaged.
constexpr std::size_t MAX_NESTING = 1000;
// Below this many members a look along the object is cheaper than keeping an index.
constexpr std::size_t INDEXED_FROM = 16;

// Builds the value bottom up: each open object or array is a frame of its own and joins its
// parent when it closes. The ordered map looks a name up by walking all members, so adding n
// members one by one would take n² steps; a frame keeps its own index of names instead.
class HistoryBuilder : public nlohmann::json_sax<Json> {
 public:
  std::optional<Json> result() { return done_ ? std::optional<Json>(std::move(root_)) : std::nullopt; }

  bool null() override { return add(Json(nullptr)); }
  bool boolean(bool value) override { return add(Json(value)); }
  bool number_integer(number_integer_t value) override { return add(Json(value)); }
  bool number_unsigned(number_unsigned_t value) override { return add(Json(value)); }
  bool number_float(number_float_t value, const string_t&) override { return add(Json(value)); }
  bool string(string_t& value) override { return add(Json(std::move(value))); }
  bool binary(binary_t& value) override { return add(Json::binary(std::move(value))); }

  bool start_object(std::size_t) override { return open(false); }
  bool start_array(std::size_t) override { return open(true); }
  bool end_object() override { return close(); }
  bool end_array() override { return close(); }

  bool key(string_t& name) override {
    Frame& frame = frames_.back();
    frame.key = std::move(name);
    frame.existing = frame.find(frame.key);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  struct Frame {
    bool is_array = false;
    Json::array_t elements;
    // An object's members are gathered where they move freely and become the ordered map when
    // it closes: the map's names are const, so growing it would copy every value each time.
    std::vector<std::pair<std::string, Json>> members;
    std::string key;  // of the member whose value comes next
    std::size_t existing = SIZE_MAX;
    std::unordered_map<std::string, std::size_t> index;

    std::size_t find(const std::string& name) {
      if (members.size() < INDEXED_FROM) {
        for (std::size_t i = 0; i < members.size(); ++i)
          if (members[i].first == name) return i;
        return SIZE_MAX;
      }
      if (index.empty())
        for (std::size_t i = 0; i < members.size(); ++i) index.emplace(members[i].first, i);
      const auto found = index.find(name);
      return found == index.end() ? SIZE_MAX : found->second;
    }
    void add(Json member) {
      if (is_array) {
        elements.push_back(std::move(member));
      } else if (existing != SIZE_MAX) {
        members[existing].second = std::move(member);
      } else {
        if (!index.empty()) index.emplace(key, members.size());
        members.emplace_back(std::move(key), std::move(member));
      }
    }
    Json value() {
      if (is_array) return Json(std::move(elements));
      Json object = Json::object();
      auto& list = static_cast<Json::object_t::Container&>(object.get_ref<Json::object_t&>());
      list.reserve(members.size());
      for (auto& [name, member] : members) list.emplace_back(std::move(name), std::move(member));
      return object;
    }
  };

  bool add(Json value) {
    if (frames_.empty()) {
      root_ = std::move(value);
      done_ = true;
    } else {
      frames_.back().add(std::move(value));
    }
    return true;
  }
  bool open(bool is_array) {
    if (frames_.size() >= MAX_NESTING) return false;
    frames_.emplace_back().is_array = is_array;
    return true;
  }
  bool close() {
    Json value = frames_.back().value();
    frames_.pop_back();
    return add(std::move(value));
  }

  std::vector<Frame> frames_;
  Json root_;
  bool done_ = false;
};

}  // namespace

std::optional<nlohmann::ordered_json> parse_history_text(std::string_view text) {
  // The reader takes a NUL byte for the end of the text and would accept whatever follows it.
  if (text.find('\0') != std::string_view::npos) return std::nullopt;
  HistoryBuilder builder;
  if (!Json::sax_parse(text, &builder, Json::input_format_t::json, true)) return std::nullopt;
  return builder.result();
}

}  // namespace fenwyrd
