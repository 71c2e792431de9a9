/*
 * Builds the text for what() on first demand through the virtual typeName() and message(), so a
 * subclass changes the text by overriding them.
 */
#include "norg/core/exceptions/ExceptionBase.h"

#include <sstream>

namespace norg::system::detail {

ExceptionBase::ExceptionBase(const std::string& message)
    : ExceptionBase(message, "<unknown file>", "<unknown func>", -1)
{
}

// The two pointers are kept, not copied, so they must outlive the exception, as __FILE__ and
// __func__ do.
ExceptionBase::ExceptionBase(const std::string& message, const char* file, const char* function, int line)
    : _message(message), _file(file ? file : "<unknown file>"), _function(function ? function : "<unknown func>"),
      _line(line)
{
}

ExceptionBase::~ExceptionBase() = default;

std::string ExceptionBase::typeName() const { return "ExceptionBase"; }

std::string ExceptionBase::message() const { return _message; }

const std::string& ExceptionBase::toString() const
{
    // Built text always contains ": ", so an empty string can only mean it is not built yet.
    if (!_text.empty())
        return _text;
    std::ostringstream out;
    if (_line > 0)
        out << _file << "(" << _line << ")";
    out << ": " << typeName();
    const std::string msg = message();
    if (!msg.empty())
        out << ": " << msg;
    _text = out.str();
    return _text;
}

const char* ExceptionBase::what() const noexcept
{
    // An exception leaving a noexcept function would terminate the process, so a failed allocation
    // yields fixed text.
    try {
        return toString().c_str();
    } catch (...) {
        return "norg exception (text unavailable)";
    }
}

} // namespace norg::system::detail
