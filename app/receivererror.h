#pragma once

#include <stdexcept>
#include <string>

// What the receiver did when a workflow could not go on: it went silent, it hung up, a tool
// died. The message says so in words a user can act on.
class ReceiverError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The connection went away during a wait. Callers that expect the receiver to restart take this
// as the restart under way; everywhere else it is an error like the others.
class ConnectionLost : public ReceiverError {
public:
    ConnectionLost() : ReceiverError("The connection with the receiver was lost.") {}
};
