/* The public header must build as plain C for hosts written in C. */
#include "nvr_adapter.h"

int64_t nvr_header_is_c(void) {
  LoginRecord login = {0};
  HostTime time = {0};
  return (int64_t)sizeof login + (int64_t)sizeof time;
}
