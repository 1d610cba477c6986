// ProbeXDisplay where Qt draws through X: the connection Qt's xcb platform
// would make first, made and closed here.
#include <xcb/xcb.h>

#include "ui/display_check.h"

std::optional<messages::XDisplayFault> ProbeXDisplay(const std::string& display) {
  // xcb_connect never returns null: a failed connection is an object that
  // carries its error, and is freed by xcb_disconnect like any other.
  int screen = 0;
  xcb_connection_t* connection = xcb_connect(display.c_str(), &screen);
  int error = xcb_connection_has_error(connection);
  // The screen after the '.' is only parsed by the connect; Qt then looks
  // for it among the server's screens and gives up without it.
  if (error == 0 && (screen < 0 || screen >= xcb_setup_roots_length(xcb_get_setup(connection))))
    error = XCB_CONN_CLOSED_INVALID_SCREEN;
  xcb_disconnect(connection);
  switch (error) {
    case 0:
      return std::nullopt;
    case XCB_CONN_CLOSED_PARSE_ERR:
      return messages::XDisplayFault::BadName;
    case XCB_CONN_CLOSED_INVALID_SCREEN:
      return messages::XDisplayFault::NoSuchScreen;
    default:
      return messages::XDisplayFault::Unreachable;
  }
}
