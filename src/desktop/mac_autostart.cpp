/*
 * Sets up macOS start at log-in by writing or removing a launch agent file. set(true) writes a
 * property list naming the executable and "--hidden" with RunAtLoad, and set(false) removes it.
 * get reports on from the file's existence alone, without reading what it contains.
 */
#include "desktop/mac_autostart.h"

#include <system_error>
#include <utility>

#include "desktop/product.h"
#include "desktop/text_file.h"

namespace kavrel {

namespace {

// Escapes the five XML special characters; every other byte, including UTF-8, passes unchanged, so
// "a&b" becomes "a&amp;b".
std::string xml_escape(std::string_view text) {
  std::string out;
  for (char ch : text) {
    switch (ch) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += ch;
    }
  }
  return out;
}

}  // namespace

std::string launch_agent_plist(std::string_view label, const std::vector<std::string>& args) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
      "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n"
      "<dict>\n"
      "\t<key>Label</key>\n"
      "\t<string>" +
      xml_escape(label) +
      "</string>\n"
      "\t<key>ProgramArguments</key>\n"
      "\t<array>\n";
  // One string element per argument, in order; the executable comes first.
  for (const std::string& arg : args) out += "\t\t<string>" + xml_escape(arg) + "</string>\n";
  out +=
      "\t</array>\n"
      "\t<key>RunAtLoad</key>\n"
      "\t<true/>\n"
      "</dict>\n"
      "</plist>\n";
  return out;
}

MacAutostart::MacAutostart(std::filesystem::path home, std::filesystem::path exe)
    : home_(std::move(home)), exe_(std::move(exe)) {}

std::filesystem::path MacAutostart::agent_path() const {
  // A home of "/Users/u" gives "/Users/u/Library/LaunchAgents/" followed by the label and
  // ".plist".
  return home_ / "Library" / "LaunchAgents" / (std::string(AGENT_LABEL) + ".plist");
}

std::vector<std::string> MacAutostart::_mac_launch_args() const {
  return autostart_args(exe_);
}

bool MacAutostart::get() {
  std::error_code ec;
  // The error_code form keeps a failed check from throwing, so it reads as off.
  return std::filesystem::exists(agent_path(), ec);
}

void MacAutostart::set(bool on) {
  if (on) {
    // Overwrites any existing agent, so it always names the current executable.
    write_text_file(agent_path(), launch_agent_plist(AGENT_LABEL, _mac_launch_args()));
  } else {
    remove_file_if_present(agent_path());
  }
}

std::string MacAutostart::check_text() const {
  return "Mac にログインしたとき Kavrel を自動で起動する";
}

}  // namespace kavrel
