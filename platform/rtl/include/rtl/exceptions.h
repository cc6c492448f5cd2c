// Exceptions of the run-time library: every one carries a message text.
#pragma once

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A text that does not hold the number or value asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// A failed input or output operation (devices, files).
class EInOutError : public Exception {
public:
    using Exception::Exception;
};

// A property value refused at design time or while reading a form file.
class EPropertyError : public Exception {
public:
    using Exception::Exception;
};

// A form file that cannot be read.
class EReadError : public Exception {
public:
    using Exception::Exception;
};

// Misuse of a component (duplicate names, bad ownership).
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// An operation that the object's state does not allow.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};
