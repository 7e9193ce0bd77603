// Loaded before libcurl (LD_PRELOAD) into a program under test: libcurl gives no easy handle.

#include <curl/curl.h>

extern "C" CURL *curl_easy_init(void) {
  return nullptr;
}
