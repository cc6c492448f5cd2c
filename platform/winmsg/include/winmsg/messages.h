// Window handles for posted messages: a component allocates a hidden window
// with AllocateHWnd and receives, on the GUI thread, what anyone posts to it.
#pragma once

#include <cstdint>
#include <exception>

#include "rtl/method.h"
#include "win/types.h"

using LRESULT = std::intptr_t;

struct TMessage {
    UINT Msg;
    WPARAM WParam;
    LPARAM LParam;
    LRESULT Result;
};

using TWndMethod = TMethod<void(TMessage&)>;

constexpr UINT WM_USER = 0x0400;

// Creates a hidden window whose messages go to Method. Must be called on the
// GUI thread, after the application object exists. Handles are never reused.
HWND AllocateHWnd(TWndMethod Method);
// Destroys the window; messages still queued for it are dropped.
void DeallocateHWnd(HWND Wnd);
// Queues a message for the window; it is delivered on the GUI thread by the
// message loop (or ProcessMessages), in posting order. Safe from any thread.
// Returns false when the window does not exist.
bool PostMessage(HWND Wnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// Where an exception that escapes a window method goes instead of crossing the
// event loop (the application object installs one that ends its message loop
// and raises the exception from there). Without a handler it propagates.
using TMessageExceptionHandler = void (*)(std::exception_ptr);
void SetMessageExceptionHandler(TMessageExceptionHandler Handler);
