#include "app/AppParts.h"

namespace hv {
namespace {

// The log says in the output and the trace what went wrong with its file, and what it did about it.
LogDatabaseOptions logDatabaseOptions(const AppOutput& output) {
    LogDatabaseOptions options;
    options.report = [&output](const std::string& line) { output.tell(line); };
    return options;
}

} // namespace

AppParts::AppParts(const CommandLine& commandLine, EventLoop& eventLoop, Registry& settingsStore,
                   AppOutput::Sink sink)
    : options(commandLine), loop(eventLoop), output(std::move(sink)),
      saveFailures([this](const std::string& line) { output.tell(line); }),
      store(settingsStore, saveFailures, eventLoop), registry(store), log(logDatabaseOptions(output)) {}

} // namespace hv
