// Runs the web-platform-tests URL data against the parser. The data files live in wpt/ beside
// this file (with their licence and source); known failures are listed, with reasons, in
// wpt_known_failures.json next to this file.
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "lib/url/url.hpp"

namespace {

const std::string kDataDir = std::string(ZARN_SOURCE_DIR) + "/lib/url/tests/wpt/";
const std::string kKnownFailures =
    std::string(ZARN_SOURCE_DIR) + "/lib/url/tests/wpt_known_failures.json";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

int hex4(const std::string& s, std::size_t at) {
  if (at + 4 > s.size())
    return -1;
  int v = 0;
  for (std::size_t i = at; i < at + 4; ++i) {
    const char c = s[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return -1;
    }
    v = v * 16 + d;
  }
  return v;
}

// The data holds "\uD800"-style escapes of lone surrogates, which only a UTF-16 API can pass and
// which nlohmann rejects. A browser's URL API turns each one into U+FFFD; so does this.
std::string replace_lone_surrogate_escapes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out.push_back(text[i]);
      continue;
    }
    if (text[i + 1] != 'u') {
      out.append(text, i, 2);
      ++i;
      continue;
    }
    const int v = hex4(text, i + 2);
    if (v >= 0xD800 && v <= 0xDBFF) {
      const bool paired = i + 7 < text.size() && text[i + 6] == '\\' && text[i + 7] == 'u' &&
                          hex4(text, i + 8) >= 0xDC00 && hex4(text, i + 8) <= 0xDFFF;
      if (paired) {
        out.append(text, i, 12);
        i += 11;
        continue;
      }
      out += "\\uFFFD";
      i += 5;
    } else if (v >= 0xDC00 && v <= 0xDFFF) {
      out += "\\uFFFD";
      i += 5;
    } else {
      out.append(text, i, 2);
      ++i;
    }
  }
  return out;
}

nlohmann::json load_json(const std::string& path) {
  return nlohmann::json::parse(replace_lone_surrogate_escapes(read_file(path)));
}

// Input -> reason, for one data file.
std::map<std::string, std::string> known_failures(const std::string& file) {
  std::map<std::string, std::string> out;
  for (const auto& entry : load_json(kKnownFailures)) {
    if (entry.at("file").get<std::string>() == file) {
      out.emplace(entry.at("input").get<std::string>(), entry.at("reason").get<std::string>());
    }
  }
  return out;
}

struct Tally {
  int passed = 0;
  int failed = 0;
  std::vector<std::string> unexpected_failures;
  std::vector<std::string> unexpected_passes;
  std::set<std::string> failed_inputs;
};

// Records one case's outcome, compared with the known-failure list.
void record(Tally& tally, const std::map<std::string, std::string>& known, const std::string& input,
            const std::string& problem) {
  const bool listed = known.count(input) != 0;
  if (problem.empty()) {
    ++tally.passed;
    if (listed)
      tally.unexpected_passes.push_back(input);
  } else {
    ++tally.failed;
    tally.failed_inputs.insert(input);
    if (!listed)
      tally.unexpected_failures.push_back(input + ": " + problem);
  }
}

void report(const char* file, const Tally& tally) {
  std::printf("%s: %d passed, %d failed\n", file, tally.passed, tally.failed);
  for (const auto& f : tally.unexpected_failures)
    ADD_FAILURE() << "unexpected failure: " << f;
  for (const auto& p : tally.unexpected_passes) {
    // A listed input may stand for several cases; it passes only when none of them failed.
    if (tally.failed_inputs.count(p) == 0) {
      ADD_FAILURE() << "listed as a known failure but passes: " << p;
    }
  }
}

std::string compare(const char* what, const std::string& actual, const nlohmann::json& expected) {
  const auto want = expected.get<std::string>();
  if (actual == want)
    return std::string();
  return std::string(what) + " is \"" + actual + "\", expected \"" + want + "\"";
}

TEST(WptUrl, UrlTestData) {
  const auto data = load_json(kDataDir + "urltestdata.json");
  const auto known = known_failures("urltestdata.json");
  Tally tally;
  for (const auto& test : data) {
    if (!test.is_object())
      continue;
    const auto input = test.at("input").get<std::string>();
    std::string problem;
    url::Result<url::Url> parsed = tl::unexpected(url::ParseError{"no base"});
    if (test.at("base").is_null()) {
      parsed = url::Url::parse(input);
    } else {
      const auto base = url::Url::parse(test.at("base").get<std::string>());
      if (!base) {
        problem = "base does not parse: " + base.error().text;
      } else {
        parsed = url::Url::parse(input, *base);
      }
    }
    if (problem.empty()) {
      if (test.value("failure", false)) {
        if (parsed)
          problem = "parses as " + parsed->href() + ", expected failure";
      } else if (!parsed) {
        problem = "fails with " + parsed.error().text;
      } else {
        const url::Url& u = *parsed;
        const std::pair<const char*, std::string> fields[] = {
            {"href", u.href()},         {"protocol", u.protocol()}, {"username", u.username()},
            {"password", u.password()}, {"host", u.host()},         {"hostname", u.hostname()},
            {"port", u.port_text()},    {"pathname", u.pathname()}, {"search", u.search()},
            {"hash", u.hash()},         {"origin", u.origin()},
        };
        for (const auto& [name, actual] : fields) {
          if (!test.contains(name))
            continue;
          problem = compare(name, actual, test.at(name));
          if (!problem.empty())
            break;
        }
      }
    }
    record(tally, known, input, problem);
  }
  report("urltestdata.json", tally);
}

// Host cases: "https://" + input + "/x" must give the host output, or fail when output is null.
// The IdnaTestV2 files hold inputs with URL delimiters, which their harness percent-encodes
// first so that the whole input reaches the host parser; it skips the empty input.
void run_host_cases(const char* file, bool encode_delimiters) {
  const auto data = load_json(kDataDir + file);
  const auto known = known_failures(file);
  Tally tally;
  for (const auto& test : data) {
    if (!test.is_object())
      continue;
    const auto input = test.at("input").get<std::string>();
    std::string host = input;
    if (encode_delimiters) {
      if (input.empty())
        continue;
      host.clear();
      for (char c : input) {
        if (c == ':' || c == '/' || c == '?' || c == '#' || c == '\\') {
          char escaped[4];
          std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
          host += escaped;
        } else {
          host.push_back(c);
        }
      }
    }
    const auto parsed = url::Url::parse("https://" + host + "/x");
    std::string problem;
    if (test.at("output").is_null()) {
      if (parsed)
        problem = "host is " + parsed->host() + ", expected failure";
    } else if (!parsed) {
      problem = "fails with " + parsed.error().text;
    } else {
      problem = compare("host", parsed->host(), test.at("output"));
      if (problem.empty())
        problem = compare("hostname", parsed->hostname(), test.at("output"));
      if (problem.empty() && parsed->pathname() != "/x") {
        problem = "pathname is " + parsed->pathname();
      }
    }
    record(tally, known, input, problem);
  }
  report(file, tally);
}

TEST(WptUrl, ToAscii) {
  run_host_cases("toascii.json", false);
}
TEST(WptUrl, IdnaTestV2) {
  run_host_cases("IdnaTestV2.json", true);
}
TEST(WptUrl, IdnaTestV2Removed) {
  run_host_cases("IdnaTestV2-removed.json", true);
}

}  // namespace
