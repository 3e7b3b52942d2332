// libcurl alone, as a floor for any client built on it that must read some answers before it knows what
// to fetch next: fetches the addresses in rounds separated by "--", every address of a round at once,
// each round once the one before has ended, all on one multi handle and so on the connection the first
// round opened (HTTP/2, every body dropped). Exit 0 when every transfer answered 200, else 1; 2 for a
// usage error.
//   reuse_fetch CA_FILE URL... [-- URL...]...
#include <curl/curl.h>
#include <stdio.h>
#include <string.h>

static size_t drop(char* data, size_t size, size_t count, void* user) {
  (void)data;
  (void)user;
  return size * count;
}

static CURL* transfer(const char* url, const char* ca_file) {
  CURL* handle = curl_easy_init();
  if (handle == NULL) return NULL;
  curl_easy_setopt(handle, CURLOPT_URL, url);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, (long)CURL_HTTP_VERSION_2TLS);
  curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(handle, CURLOPT_CAINFO, ca_file);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, drop);
  return handle;
}

// Runs every transfer added to `multi` to its end; the number that did not answer 200.
static int run(CURLM* multi) {
  int running = 1;
  int failed = 0;
  while (running > 0) {
    if (curl_multi_perform(multi, &running) != CURLM_OK) return -1;
    if (running > 0 && curl_multi_poll(multi, NULL, 0, 1000, NULL) != CURLM_OK) return -1;
  }
  int queued = 0;
  CURLMsg* message;
  while ((message = curl_multi_info_read(multi, &queued)) != NULL) {
    if (message->msg != CURLMSG_DONE) continue;
    long status = 0;
    curl_easy_getinfo(message->easy_handle, CURLINFO_RESPONSE_CODE, &status);
    if (message->data.result != CURLE_OK || status != 200) ++failed;
    curl_multi_remove_handle(multi, message->easy_handle);
    curl_easy_cleanup(message->easy_handle);
  }
  return failed;
}

int main(int argc, char** argv) {
  if (argc < 3) {
    fprintf(stderr, "usage: reuse_fetch CA_FILE URL... [-- URL...]...\n");
    return 2;
  }
  curl_global_init(CURL_GLOBAL_DEFAULT);
  CURLM* multi = curl_multi_init();
  if (multi == NULL) return 1;
  curl_multi_setopt(multi, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  for (int i = 2; i <= argc; ++i) {
    if (i == argc || strcmp(argv[i], "--") == 0) {
      if (run(multi) != 0) return 1;
      continue;
    }
    CURL* handle = transfer(argv[i], argv[1]);
    if (handle == NULL || curl_multi_add_handle(multi, handle) != CURLM_OK) return 1;
  }
  curl_multi_cleanup(multi);
  curl_global_cleanup();
  return 0;
}
