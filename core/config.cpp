#include "core/config.hpp"

#include <algorithm>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/source.hpp"
#include "core/text.hpp"
#include "core/whole_file.hpp"

namespace zarn {

// ---- reading TOML values ----

namespace {

std::string at_position(std::string message, const toml::source_position& pos) {
  return fmt::format("{} at line {} column {}", message, pos.line, pos.column);
}

std::string at_node(std::string message, const toml::node& node) {
  return at_position(std::move(message), node.source().begin);
}

// How a value is named in type errors: scalars exactly as the JSON reader names them.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string:
      return json::describe(nlohmann::json(**node.as_string()));
    case toml::node_type::integer:
      return json::describe(nlohmann::json(**node.as_integer()));
    case toml::node_type::floating_point:
      return json::describe(nlohmann::json(**node.as_floating_point()));
    case toml::node_type::boolean:
      return json::describe(nlohmann::json(**node.as_boolean()));
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::none:
      break;
  }
  return "value";
}

std::string invalid_type(const toml::node& node, std::string_view expected) {
  return at_node(fmt::format("invalid type: {}, expected {}", describe(node), expected), node);
}

}  // namespace

template <typename TomlNode>
tl::expected<Channel, std::string> Channel::from_toml(const TomlNode& value) {
  if (const auto* s = value.as_string()) {
    auto channel = from_name(**s);
    if (!channel)
      return tl::unexpected(at_node(std::move(channel).error(), value));
    return channel;
  }
  if (const auto* table = value.as_table()) {
    // The externally tagged form of a unit variant: { beta = {} } or { beta = [] }.
    if (table->size() != 1) {
      return tl::unexpected(
          at_node(fmt::format("invalid length {}, expected enum Channel as a table with one key",
                              table->size()),
                  value));
    }
    // toml++'s iterator owns the key/value pair it hands out: keep it alive.
    const auto first = table->begin();
    const auto& [key, inner] = *first;
    auto channel = from_name(key.str());
    if (!channel)
      return tl::unexpected(at_node(std::move(channel).error(), inner));
    const bool empty = (inner.is_table() && inner.as_table()->empty()) ||
                       (inner.is_array() && inner.as_array()->empty());
    if (!empty)
      return tl::unexpected(invalid_type(inner, "unit variant"));
    return channel;
  }
  return tl::unexpected(invalid_type(value, "enum Channel"));
}

template tl::expected<Channel, std::string> Channel::from_toml(const toml::node& value);

std::unique_ptr<platform::CredentialStore> make_credential_store() {
  return platform::make_secret_service_store(std::string(kCredentialSchema));
}

// ---- defaults ----

std::filesystem::path LauncherConfig::default_client_path() {
#ifdef _WIN32
  return std::filesystem::path(u8"D:\\Games\\ProjectZarn\\ProjectZarn\\Builds\\Release");
#else
  return std::filesystem::path("ProjectZarn");
#endif
}

std::string LauncherConfig::default_manifest_url() {
  return std::string(ZARN_STUDIO_ORIGIN) + "/{channel}/manifest.json";
}

std::string LauncherConfig::default_feedback_url() {
  return std::string(ZARN_STUDIO_ORIGIN) + "/api/feedback";
}

// ---- validation ----

namespace {

// A non-blank poll_feedback_url must name an http(s) endpoint. The source-location parser's own
// errors (a malformed URL, a file URL that is no local path) are reported as they are.
Result<void> check_poll_feedback_url(std::string_view trimmed) {
  SourceLocation location = ZARN_TRY(SourceLocation::parse(trimmed));
  const url::Url* u = location.url();
  if (!u || (u->scheme() != "http" && u->scheme() != "https")) {
    return fail(LauncherError::config("poll_feedback_url must be an http(s) URL"));
  }
  return {};
}

}  // namespace

Result<void> LauncherConfig::validate() const {
  if (client_path.empty())
    return fail(LauncherError::config("client_path must not be empty"));
  if (text::is_blank(exe_name))
    return fail(LauncherError::config("exe_name must not be empty"));
  if (exe_name.find_first_of("/\\") != std::string::npos) {
    return fail(LauncherError::config("exe_name must be a file name, not a path"));
  }
  if (text::is_blank(manifest_url)) {
    return fail(LauncherError::config("manifest_url must not be empty"));
  }
  if (poll_feedback_url) {
    std::string_view trimmed = text::trim(*poll_feedback_url);
    if (!trimmed.empty())
      ZARN_TRY(check_poll_feedback_url(trimmed));
  }
  // The system cuts a path or an argument at its first NUL, so such a text would name another
  // folder or file than the one written (a "games\0/../../etc" becomes "games"), or hand the
  // game a shorter argument than the one written ("a\0hidden" becomes "a").
  if (client_path.native().find(std::filesystem::path::value_type{0}) !=
      std::filesystem::path::string_type::npos) {
    return fail(LauncherError::config("client_path must not contain a NUL character"));
  }
  if (exe_name.find('\0') != std::string::npos)
    return fail(LauncherError::config("exe_name must not contain a NUL character"));
  for (const auto& arg : launch_args) {
    if (arg.find('\0') != std::string::npos)
      return fail(LauncherError::config("launch_args must not contain a NUL character"));
  }
  // The token travels in a request header: a line break in it would add headers of its own.
  // Blanks around it are trimmed before use and do no harm. The message never shows the token.
  if (github_token && text::has_control_character(text::trim(*github_token))) {
    return fail(LauncherError::config("github_token must not contain control characters"));
  }
  return {};
}

// ---- client folder and manifest URL ----

std::filesystem::path LauncherConfig::client_dir(const std::filesystem::path& base) const {
  if (client_path.is_absolute())
    return client_path;
  return base / client_path;
}

std::string LauncherConfig::manifest_url_for_channel() const {
  constexpr std::string_view kPlaceholder = "{channel}";
  const std::string_view name = channel.display();
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = manifest_url.find(kPlaceholder, from)) != std::string::npos;) {
    out.append(manifest_url, from, at - from);
    out += name;
    from = at + kPlaceholder.size();
  }
  out.append(manifest_url, from);
  return out;
}

// ---- reading a TOML table ----

namespace {

tl::expected<std::string, std::string> toml_string(const toml::node& node) {
  if (const auto* s = node.as_string())
    return **s;
  return tl::unexpected(invalid_type(node, "a string"));
}

tl::expected<std::vector<std::string>, std::string> toml_string_list(const toml::node& node) {
  const auto* array = node.as_array();
  if (!array)
    return tl::unexpected(invalid_type(node, "a sequence"));
  std::vector<std::string> out;
  out.reserve(array->size());
  for (const auto& item : *array) {
    out.push_back(ZARN_TRY(toml_string(item)));
  }
  return out;
}

bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

}  // namespace

tl::expected<LauncherConfig, std::string> LauncherConfig::from_table(const toml::table& table) {
  // toml++ iterates keys in sorted order; visit them as written so that the first bad value in
  // the file is the one reported.
  std::vector<std::pair<std::string_view, const toml::node*>> entries;
  entries.reserve(table.size());
  for (const auto& [key, value] : table)
    entries.emplace_back(key.str(), &value);
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return before(a.second->source().begin, b.second->source().begin);
  });

  LauncherConfig config;
  for (const auto& [key, node] : entries) {
    const toml::node& value = *node;
    if (key == "client_path") {
      config.client_path = text::path_from_utf8(ZARN_TRY(toml_string(value)));
    } else if (key == "exe_name") {
      config.exe_name = ZARN_TRY(toml_string(value));
    } else if (key == "manifest_url") {
      config.manifest_url = ZARN_TRY(toml_string(value));
    } else if (key == "channel") {
      config.channel = ZARN_TRY(Channel::from_toml(value));
    } else if (key == "launch_args") {
      config.launch_args = ZARN_TRY(toml_string_list(value));
    } else if (key == "github_token") {
      config.github_token = ZARN_TRY(toml_string(value));
    } else if (key == "poll_feedback_url") {
      config.poll_feedback_url = ZARN_TRY(toml_string(value));
    }
  }
  return config;
}

// ---- writing launcher.toml ----

std::string config_file_header() {
  return fmt::format(
      "# Project Zarn launcher configuration (Orvane Kesslet Studios)\n"
      "# client_path   folder containing the Unity build; relative paths resolve from this file\n"
      "# exe_name      executable inside client_path\n"
      "# manifest_url  http(s)://, file://, or a plain path; {{channel}} is substituted.\n"
      "#               Default: {}\n"
      "# channel       dev | beta | release\n"
      "# github_token  only for private GitHub repos (or set ZARN_GITHUB_TOKEN instead)\n"
      "# poll_feedback_url  optional override for the player-poll POST\n"
      "#                    (default {})\n",
      LauncherConfig::default_manifest_url(), LauncherConfig::default_feedback_url());
}

namespace {

// A text as a TOML string. Texts with backslashes (Windows paths) read best as literal strings,
// which cannot hold a single quote or a control character; everything else is a basic string,
// escaped where TOML requires it.
std::string toml_quote(std::string_view s) {
  bool backslash = false;
  bool quote = false;
  bool control = false;
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    backslash |= c == '\\';
    quote |= c == '"' || c == '\'';
    // TOML's control characters are the ASCII ones; it reads C1 unescaped.
    control |= text::is_ascii_control(c);
  }
  if (backslash && !quote && !control)
    return fmt::format("'{}'", s);
  return text::double_quoted(s, text::QuoteStyle::toml);
}

}  // namespace

namespace {

// Texts built in memory could hold any bytes; neither file format can carry those, and a file
// that could not be read back must not be written. Gives client_path as UTF-8 text.
tl::expected<std::string, std::string> checked_texts(const LauncherConfig& c) {
  auto client = text::path_to_utf8(c.client_path);
  if (!client)
    return tl::unexpected(std::string("path contains invalid UTF-8 characters"));
  auto bad = [](std::string_view field) {
    return tl::unexpected(fmt::format("{} contains invalid UTF-8 characters", field));
  };
  if (!text::is_valid_utf8(c.exe_name))
    return bad("exe_name");
  if (!text::is_valid_utf8(c.manifest_url))
    return bad("manifest_url");
  for (const auto& arg : c.launch_args) {
    if (!text::is_valid_utf8(arg))
      return bad("launch_args");
  }
  if (c.poll_feedback_url && !text::is_valid_utf8(*c.poll_feedback_url)) {
    return bad("poll_feedback_url");
  }
  return std::move(*client);
}

}  // namespace

tl::expected<std::string, std::string> LauncherConfig::to_toml_body() const {
  const std::string client = ZARN_TRY(checked_texts(*this));

  std::string out;
  out += fmt::format("client_path = {}\n", toml_quote(client));
  out += fmt::format("exe_name = {}\n", toml_quote(exe_name));
  out += fmt::format("manifest_url = {}\n", toml_quote(manifest_url));
  out += fmt::format("channel = \"{}\"\n", channel.display());
  out += "launch_args = ";
  if (launch_args.empty()) {
    out += "[]\n";
  } else if (launch_args.size() == 1) {
    out += fmt::format("[{}]\n", toml_quote(launch_args.front()));
  } else {
    out += "[\n";
    for (const auto& arg : launch_args)
      out += fmt::format("    {},\n", toml_quote(arg));
    out += "]\n";
  }
  if (poll_feedback_url) {
    out += fmt::format("poll_feedback_url = {}\n", toml_quote(*poll_feedback_url));
  }
  return out;
}

// ---- the JSON form ----

namespace {

json::RecordReader config_reader(LauncherConfig& c) {
  json::RecordReader reader("struct LauncherConfig");
  reader
      .optional("client_path",
                [&c](json::Value v) -> json::Expected<void> {
                  c.client_path = text::path_from_utf8(ZARN_TRY(json::read_string(v)));
                  return {};
                })
      .optional("exe_name", json::into(c.exe_name))
      .optional("manifest_url", json::into(c.manifest_url))
      .optional("channel",
                [&c](json::Value v) -> json::Expected<void> {
                  c.channel = ZARN_TRY(Channel::from_json_value(v));
                  return {};
                })
      .optional("launch_args", json::into(c.launch_args))
      .optional("github_token", json::into(c.github_token))
      .optional("poll_feedback_url", json::into(c.poll_feedback_url));
  return reader;
}

json::Expected<LauncherConfig> read_config_json(json::Value value, bool allow_array) {
  LauncherConfig config;
  json::RecordReader reader = config_reader(config);
  if (allow_array)
    reader.allow_array();
  ZARN_TRY(reader.read(value));
  return config;
}

}  // namespace

json::Expected<LauncherConfig> LauncherConfig::from_table(json::Value object) {
  if (!object.is_object()) {
    return json::failure(json::invalid_type(object, "struct LauncherConfig"));
  }
  return read_config_json(object, false);
}

json::Expected<LauncherConfig> LauncherConfig::from_array(json::Value array) {
  if (!array.is_array())
    return json::failure(json::invalid_type(array, "struct LauncherConfig"));
  return read_config_json(array, true);
}

json::Expected<LauncherConfig> LauncherConfig::from_json(json::Value value) {
  return value.is_array() ? from_array(value) : from_table(value);
}

tl::expected<nlohmann::ordered_json, std::string> LauncherConfig::to_json() const {
  std::string client = ZARN_TRY(checked_texts(*this));
  if (github_token && !text::is_valid_utf8(*github_token)) {
    return tl::unexpected(std::string("github_token contains invalid UTF-8 characters"));
  }
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["client_path"] = std::move(client);
  j["exe_name"] = exe_name;
  j["manifest_url"] = manifest_url;
  write_channel_field(j, channel);
  j["launch_args"] = launch_args;
  if (github_token)
    j["github_token"] = *github_token;
  if (poll_feedback_url)
    j["poll_feedback_url"] = *poll_feedback_url;
  return j;
}

// ---- load and save ----

namespace {

// Replaces the file with `text` through a temporary file beside it, so that a crash or a full
// disk never leaves a cut file, which would load as the defaults and lose the player's settings.
// When launcher.toml is a link, the file it names is replaced and the link stays.
Result<void> write_config_text(const std::filesystem::path& path, std::string_view text) {
  std::filesystem::path target = path;
  std::error_code ec;
  if (std::filesystem::is_symlink(std::filesystem::symlink_status(path, ec))) {
    if (auto real = std::filesystem::weakly_canonical(path, ec); !ec)
      target = std::move(real);
  }
  std::filesystem::path temp = target;
  temp += ".tmp";
  if (auto written = replace_file(target, temp, text); !written) {
    return fail(LauncherError::io("write config", path, written.error().error));
  }
  return {};
}

// Neither message carries the token: the store's own texts describe the service, not the secret.
LauncherError keep_token_error(const platform::CredentialError& e) {
  return LauncherError::config(
      fmt::format("the GitHub token could not be kept in the system keyring ({}); set the "
                  "environment variable ZARN_GITHUB_TOKEN instead",
                  e.message));
}

LauncherError remove_token_error(const platform::CredentialError& e) {
  return LauncherError::config(fmt::format(
      "the stored GitHub token could not be removed from the system keyring ({})", e.message));
}

}  // namespace

namespace {

// toml++ nests one table per part of a dotted key or table header, and some of its work on
// those tables recurses: a key of 50,000 parts (100 KB of text) overflows the stack. Every part
// beyond the first needs a dot outside strings and comments, and toml++ itself limits the
// nesting of inline tables and arrays, so counting those dots bounds how deep the parsed tables
// can go. A real launcher.toml has none; numbers with a fraction count too, which no real file
// has a thousand of either.
constexpr std::size_t kMaxDotsOutsideStrings = 1000;

std::size_t dots_outside_strings(std::string_view s) {
  std::size_t dots = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '#') {
      const std::size_t end = s.find('\n', i);
      i = end == std::string_view::npos ? s.size() : end;
    } else if (c == '"' || c == '\'') {
      const bool escapes = c == '"';
      const std::string_view delimiter =
          s.substr(i, 3) == std::string(3, c) ? s.substr(i, 3) : s.substr(i, 1);
      const bool multi_line = delimiter.size() == 3;
      i += delimiter.size();
      while (i < s.size()) {
        if (escapes && s[i] == '\\') {
          i += 2;
        } else if (!multi_line && s[i] == '\n') {
          break;  // an unterminated string; the parser reports it
        } else if (s.substr(i, delimiter.size()) == delimiter) {
          i += delimiter.size();
          // A multi-line string may end with one or two quotes of its own before the closing
          // three.
          for (int extra = 0; multi_line && extra < 2 && i < s.size() && s[i] == c; ++extra)
            ++i;
          break;
        } else {
          ++i;
        }
      }
    } else {
      dots += c == '.' ? 1 : 0;
      ++i;
    }
  }
  return dots;
}

}  // namespace

Result<LauncherConfig> LauncherConfig::load(const std::filesystem::path& path,
                                            platform::CredentialStore& store) {
  std::string text = ZARN_TRY(read_utf8_file(path, "read config"));
  std::string_view body = text;
  if (body.starts_with("\xEF\xBB\xBF"))
    body.remove_prefix(3);

  const std::string path_text = text::display_path(path);
  if (dots_outside_strings(body) > kMaxDotsOutsideStrings) {
    return fail(LauncherError::config(
        fmt::format("{}: keys nested too deeply (more than {} dots outside strings and comments)",
                    path_text, kMaxDotsOutsideStrings)));
  }
  toml::table root;
  try {
    root = toml::parse(body, std::string_view{path_text});
  } catch (const toml::parse_error& e) {
    return fail(LauncherError::config(fmt::format(
        "{}: {}", path_text, at_position(std::string(e.description()), e.source().begin))));
  }
  auto config = from_table(root);
  if (!config) {
    return fail(LauncherError::config(fmt::format("{}: {}", path_text, config.error())));
  }
  ZARN_TRY(config->validate());

  if (!config->github_token) {
    // A store that cannot be read counts as holding nothing: the file alone decides then.
    if (auto stored = store.lookup(kGithubTokenCredential); stored && *stored) {
      config->github_token = std::move(**stored);
    }
  }
  return std::move(*config);
}

Result<void> LauncherConfig::save(const std::filesystem::path& path,
                                  platform::CredentialStore& store) const {
  ZARN_TRY(validate());

  const std::filesystem::path parent = path.parent_path();
  if (!parent.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(parent, ec);
    if (ec)
      return fail(LauncherError::io("create config dir", parent, ec));
  }

  if (github_token) {
    if (auto stored = store.store(kGithubTokenCredential, *github_token); !stored) {
      return fail(keep_token_error(stored.error()));
    }
  } else if (auto removed = store.remove(kGithubTokenCredential); !removed) {
    // With no credential service at all there is no stored token to remove.
    if (removed.error().kind != platform::CredentialError::Kind::Unavailable) {
      return fail(remove_token_error(removed.error()));
    }
  }

  auto body = to_toml_body();
  if (!body)
    return fail(LauncherError::config("serialize config: " + body.error()));
  return write_config_text(path, fmt::format("{}\n{}", config_file_header(), *body));
}

}  // namespace zarn
