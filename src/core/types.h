#pragma once
// Small vocabulary shared by every subsystem.
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace kavrel {

// JSON that keeps member order: settings file and wire messages.
using Json = nlohmann::ordered_json;

// Takes one activity-log line; callable from any thread, returns at once.
using LogFn = std::function<void(const std::string&)>;

}  // namespace kavrel
