#pragma once

#include <exception>
#include <string>

namespace norg::system::detail {

// Base of every SDK exception. what() reads
//   [file "(" line ")"] ": " typeName [": " message]
// where the throw site is shown only when a line above 0 was given.
class ExceptionBase : public std::exception {
public:
    explicit ExceptionBase(const std::string& message);
    ExceptionBase(const std::string& message, const char* file, const char* function, int line);
    ExceptionBase(const ExceptionBase&) = default;
    ExceptionBase& operator=(const ExceptionBase&) = default;
    ~ExceptionBase() override;

    const char* what() const noexcept override;
    virtual std::string typeName() const;
    virtual std::string message() const;

    // The full text, built on the first call and kept.
    const std::string& toString() const;

    const char* file() const { return _file; }
    const char* function() const { return _function; }
    int line() const { return _line; }

private:
    std::string _message;
    const char* _file;
    const char* _function;
    int _line;
    mutable std::string _text;
};

} // namespace norg::system::detail

// Throws an SDK exception that records where it was thrown.
#define NORG_THROW(ExceptionClass, message) \
    throw ExceptionClass((message), __FILE__, __func__, __LINE__)
