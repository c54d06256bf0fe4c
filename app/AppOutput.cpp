/*
 * Passes progress lines to an optional sink; tell traces them even without one.
 */
#include "app/AppOutput.h"

#include "platform/Diagnostics.h"

namespace hv {

void AppOutput::print(const std::string& line) const {
    if (m_sink)
        m_sink(line);
}

void AppOutput::tell(const std::string& line) const {
    print(line);
    // The fixed format keeps percent signs literal.
    trace("%s", line.c_str());
}

AppOutput::Sink AppOutput::printer() const {
    return [this](const std::string& line) { print(line); };
}

} // namespace hv
