// The requests to stop that come from outside (Ctrl-C, SIGTERM from the session or a service
// manager; on Windows the console's close and Ctrl-C events).
#pragma once

namespace korval {

// Keeps the stop requests from ending the process at once; they wait for waitForStopRequest().
// Called once, before the first request can come.
void holdStopRequests();
// Blocks until a stop request arrives.
void waitForStopRequest();
// Wakes waitForStopRequest() from inside the process (the window was closed).
void requestStop();

}  // namespace korval
