/* Starts a program and watches the top-left of the X screen, where a window lands when no window
 * manager places it, until the picture has stayed the same for a quiet period. Prints the program's
 * process id and the milliseconds from starting it to the first showing of that settled picture, and
 * leaves the program running. For bench/measure_startup.sh.
 *
 *   quillbeat-settle-watch WIDTH HEIGHT QUIET_MS TIMEOUT_MS PROGRAM [ARGUMENT...]
 */
#define _POSIX_C_SOURCE 200809L
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double elapsed_ms(const struct timespec* start) {
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  return (double)(now.tv_sec - start->tv_sec) * 1000.0 + (double)(now.tv_nsec - start->tv_nsec) / 1e6;
}

static uint64_t picture_hash(const XImage* image) {
  uint64_t hash = 1469598103934665603ull;
  for (int row = 0; row < image->height; ++row) {
    const unsigned char* line = (const unsigned char*)image->data + (size_t)row * (size_t)image->bytes_per_line;
    const size_t used = (size_t)image->width * (size_t)(image->bits_per_pixel / 8);
    for (size_t i = 0; i + 8 <= used; i += 8) {
      uint64_t word;
      memcpy(&word, line + i, sizeof word);
      hash = (hash ^ word) * 1099511628211ull;
    }
  }
  return hash;
}

static int positive(const char* text, long* value) {
  char* end = NULL;
  *value = strtol(text, &end, 10);
  return end != text && *end == '\0' && *value > 0 && *value < 10000000;
}

int main(int argc, char** argv) {
  long width = 0, height = 0, quiet_ms = 0, timeout_ms = 0;
  if (argc < 6 || !positive(argv[1], &width) || !positive(argv[2], &height) || !positive(argv[3], &quiet_ms) ||
      !positive(argv[4], &timeout_ms)) {
    fputs("usage: quillbeat-settle-watch WIDTH HEIGHT QUIET_MS TIMEOUT_MS PROGRAM [ARGUMENT...]\n", stderr);
    return 2;
  }
  Display* display = XOpenDisplay(NULL);
  if (display == NULL) {
    fputs("quillbeat-settle-watch: cannot open the display\n", stderr);
    return 1;
  }
  const Window root = DefaultRootWindow(display);

  struct timespec start;
  clock_gettime(CLOCK_MONOTONIC, &start);
  const pid_t pid = fork();
  if (pid < 0) {
    perror("quillbeat-settle-watch: fork");
    return 1;
  }
  if (pid == 0) {
    /* Our output is the measurement alone; and a caller reading it to its end must not wait for the
     * program, which goes on running. */
    const int null_fd = open("/dev/null", O_WRONLY);
    if (null_fd >= 0) dup2(null_fd, STDOUT_FILENO);
    execvp(argv[5], argv + 5);
    perror("quillbeat-settle-watch: exec");
    _exit(127);
  }

  uint64_t last_hash = 0;
  double last_change_ms = 0;
  int changes = 0;
  for (;;) {
    XImage* image = XGetImage(display, root, 0, 0, (unsigned)width, (unsigned)height, AllPlanes, ZPixmap);
    const double now_ms = elapsed_ms(&start);
    if (image == NULL) {
      fputs("quillbeat-settle-watch: cannot read the screen\n", stderr);
      return 1;
    }
    const uint64_t hash = picture_hash(image);
    XDestroyImage(image);
    if (changes == 0 || hash != last_hash) {
      last_hash = hash;
      last_change_ms = now_ms;
      ++changes;
    }
    if (changes > 1 && now_ms - last_change_ms >= (double)quiet_ms) break;
    if (now_ms > (double)timeout_ms) {
      fprintf(stderr, "quillbeat-settle-watch: the picture did not settle within %ld ms\n", timeout_ms);
      return 1;
    }
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      fputs("quillbeat-settle-watch: the program ended before its window settled\n", stderr);
      return 1;
    }
    const struct timespec pause = {0, 4 * 1000 * 1000};
    nanosleep(&pause, NULL);
  }
  printf("%d %.0f %d\n", (int)pid, last_change_ms, changes);
  XCloseDisplay(display);
  return 0;
}
