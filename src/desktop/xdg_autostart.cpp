/*
 * Builds, reads and toggles the XDG autostart entry. Arguments become an Exec value in two layers:
 * first the Exec quoting of each argument, then the string escapes of the whole value.
 * parse_desktop_exec undoes these layers in reverse order, and entry_exec pulls the raw value out
 * of a file's main group. XdgAutostart writes the whole entry or deletes the file, and reports
 * autostart as on whenever the file exists.
 */
#include "desktop/xdg_autostart.h"

#include <string_view>
#include <system_error>
#include <utility>

#include "desktop/text_file.h"

namespace kavrel {

std::filesystem::path xdg_config_home(const std::filesystem::path& xdg_config,
                                      const std::filesystem::path& home) {
  // A relative XDG_CONFIG_HOME is ignored: "cfg" with home /home/u gives /home/u/.config.
  if (xdg_config.is_absolute()) return xdg_config;
  if (home.empty()) return {};
  return home / ".config";
}

namespace {

// Characters that make an Exec argument need double quotes.
constexpr std::string_view RESERVED = " \t\n\"'\\><~|&;$*?#()`";
// Characters escaped by a backslash inside double quotes.
constexpr std::string_view QUOTED_ESCAPES = "\"`$\\";

std::string quote_exec_arg(std::string_view arg) {
  std::string out;
  // An empty argument is quoted too, so it survives as "" instead of vanishing.
  bool quote = arg.empty() || arg.find_first_of(RESERVED) != std::string_view::npos;
  if (quote) out += '"';
  for (char ch : arg) {
    // % is doubled both inside and outside quotes, so 50% becomes 50%%.
    if (ch == '%') {
      out += "%%";
      continue;
    }
    if (quote && QUOTED_ESCAPES.find(ch) != std::string_view::npos) out += '\\';
    out += ch;
  }
  if (quote) out += '"';
  return out;
}

// The value escapes of a desktop entry's string: backslash, line break, tab, carriage return.
std::string escape_value(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

std::string unescape_value(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char ch = text[i];
    // A lone trailing backslash is kept as written, and so is an unknown escape, backslash
    // included.
    if (ch != '\\' || i + 1 == text.size()) {
      out += ch;
      continue;
    }
    switch (text[++i]) {
      case 's':
        out += ' ';
        break;
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      default:
        out += '\\';
        out += text[i];
    }
  }
  return out;
}

}  // namespace

std::string desktop_exec(const std::vector<std::string>& args) {
  std::string line;
  for (const std::string& arg : args) {
    if (!line.empty()) line += ' ';
    line += quote_exec_arg(arg);
  }
  // The value escapes come last, so a backslash added by the quoting doubles again: a"b ends up as
  // "a\\"b" in the file. For example, {"/opt/k v/kavrel", "--hidden"} gives "/opt/k v/kavrel"
  // --hidden.
  return escape_value(line);
}

std::optional<std::vector<std::string>> parse_desktop_exec(std::string_view value) {
  // The string escapes are undone first; only then is the line split into arguments.
  std::string line = unescape_value(value);
  std::vector<std::string> args;
  std::string arg;
  bool in_arg = false;
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    char ch = line[i];
    if (quoted) {
      if (ch == '"') {
        quoted = false;
      } else if (ch == '\\' && i + 1 < line.size() &&
                 QUOTED_ESCAPES.find(line[i + 1]) != std::string_view::npos) {
        arg += line[++i];
      } else if (ch == '%' && i + 1 < line.size() && line[i + 1] == '%') {
        arg += line[++i];
      } else {
        arg += ch;
      }
    } else if (ch == ' ' || ch == '\t' || ch == '\n') {
      // Unquoted whitespace ends an argument, and a run of it gives no empty arguments.
      if (in_arg) args.push_back(std::exchange(arg, {}));
      in_arg = false;
    } else if (ch == '"') {
      // A quote also starts an argument, so "" yields one empty argument.
      quoted = in_arg = true;
    } else if (ch == '%' && i + 1 < line.size() && line[i + 1] == '%') {
      arg += line[++i];
      in_arg = true;
    } else {
      arg += ch;
      in_arg = true;
    }
  }
  // An unclosed quote makes the whole value invalid.
  if (quoted) return std::nullopt;
  if (in_arg) args.push_back(arg);
  return args;
}

std::string autostart_entry(const std::vector<std::string>& args) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Kavrel\n"
         "Comment=One keyboard and mouse for several PCs\n"
         "Exec=" +
         desktop_exec(args) +
         "\n"
         "Terminal=false\n"
         "X-GNOME-Autostart-enabled=true\n";
}

std::optional<std::string> entry_exec(std::string_view entry) {
  bool main_group = false;
  while (!entry.empty()) {
    std::size_t end = entry.find('\n');
    std::string_view line = entry.substr(0, end);
    entry = end == std::string_view::npos ? std::string_view() : entry.substr(end + 1);
    // Each group header switches the main group on or off. Only the first Exec= line of [Desktop
    // Entry] counts, and it is returned still escaped, ready for parse_desktop_exec.
    if (line.starts_with('[')) {
      main_group = line == "[Desktop Entry]";
    } else if (main_group && line.starts_with("Exec=")) {
      return std::string(line.substr(5));
    }
  }
  return std::nullopt;
}

XdgAutostart::XdgAutostart(std::filesystem::path config_home, std::filesystem::path exe)
    : config_home_(std::move(config_home)), exe_(std::move(exe)) {}

std::filesystem::path XdgAutostart::entry_path() const {
  return config_home_ / "autostart" / "kavrel.desktop";
}

bool XdgAutostart::get() {
  std::error_code ec;
  // With the error_code form, a folder that cannot be checked counts as off instead of throwing.
  return std::filesystem::exists(entry_path(), ec);
}

void XdgAutostart::set(bool on) {
  if (on) {
    // The whole file is rewritten each time, replacing any entry already there.
    write_text_file(entry_path(), autostart_entry(autostart_args(exe_)));
  } else {
    remove_file_if_present(entry_path());
  }
}

std::string XdgAutostart::check_text() const {
  return "ログインしたとき Kavrel を自動で起動する";
}

}  // namespace kavrel
