/* Memory that a group of processes holds, counted once however many of them map it: the number of
 * distinct physical pages mapped by the processes given, in KiB. Unlike PSS it does not change when
 * other programs on the machine map the same libraries, so two groups measured at different moments
 * compare fairly. Reading physical page numbers needs root (CAP_SYS_ADMIN); without it this prints
 * nothing and fails. For bench/measure_startup.sh.
 *
 *   quillbeat-tree-memory PID...
 */
#define _POSIX_C_SOURCE 200809L
#include <fcntl.h>
#include <inttypes.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct Pages {
  uint64_t* numbers;
  size_t count;
  size_t capacity;
};

static int add_page(struct Pages* pages, uint64_t number) {
  if (pages->count == pages->capacity) {
    const size_t capacity = pages->capacity ? pages->capacity * 2 : 65536;
    uint64_t* grown = realloc(pages->numbers, capacity * sizeof *grown);
    if (grown == NULL) return 0;
    pages->numbers = grown;
    pages->capacity = capacity;
  }
  pages->numbers[pages->count++] = number;
  return 1;
}

/* Adds the physical page numbers of every present page of `pid`; mappings without resident pages
 * (the large reservations a JavaScript engine makes) are skipped without reading their entries. */
static int add_process(struct Pages* pages, const char* pid, long page_size) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%s/smaps", pid);
  FILE* smaps = fopen(path, "r");
  snprintf(path, sizeof path, "/proc/%s/pagemap", pid);
  const int pagemap = open(path, O_RDONLY);
  if (smaps == NULL || pagemap < 0) {
    if (smaps != NULL) fclose(smaps);
    if (pagemap >= 0) close(pagemap);
    return 0;
  }
  char line[4096];
  uint64_t start = 0, end = 0;
  int ok = 1, seen_frame = 0;
  while (ok && fgets(line, sizeof line, smaps) != NULL) {
    uint64_t from, to;
    unsigned long rss_kib;
    if (sscanf(line, "%" SCNx64 "-%" SCNx64 " ", &from, &to) == 2) {
      start = from;
      end = to;
    } else if (sscanf(line, "Rss: %lu kB", &rss_kib) == 1 && rss_kib > 0) {
      uint64_t entries[4096];
      for (uint64_t page = start / (uint64_t)page_size; ok && page < end / (uint64_t)page_size;) {
        uint64_t wanted = end / (uint64_t)page_size - page;
        if (wanted > 4096) wanted = 4096;
        const ssize_t got = pread(pagemap, entries, wanted * sizeof *entries, (off_t)(page * sizeof *entries));
        if (got <= 0) break;
        for (size_t i = 0; ok && i < (size_t)got / sizeof *entries; ++i) {
          if (!(entries[i] >> 63 & 1)) continue; /* not present */
          const uint64_t frame = entries[i] & ((UINT64_C(1) << 55) - 1);
          if (frame != 0) seen_frame = 1;
          ok = add_page(pages, frame);
        }
        page += (uint64_t)got / sizeof *entries;
      }
    }
  }
  fclose(smaps);
  close(pagemap);
  return ok && (seen_frame || pages->count == 0) ? 1 : -1;
}

static int by_number(const void* a, const void* b) {
  const uint64_t x = *(const uint64_t*)a, y = *(const uint64_t*)b;
  return (x > y) - (x < y);
}

int main(int argc, char** argv) {
  if (argc < 2) {
    fputs("usage: quillbeat-tree-memory PID...\n", stderr);
    return 2;
  }
  const long page_size = sysconf(_SC_PAGESIZE);
  struct Pages pages = {NULL, 0, 0};
  for (int i = 1; i < argc; ++i) {
    /* A process that ended meanwhile holds nothing; hidden page numbers make the count meaningless. */
    if (add_process(&pages, argv[i], page_size) < 0) {
      fputs("quillbeat-tree-memory: physical page numbers are hidden (needs root)\n", stderr);
      return 1;
    }
  }
  qsort(pages.numbers, pages.count, sizeof *pages.numbers, by_number);
  size_t distinct = 0;
  for (size_t i = 0; i < pages.count; ++i) {
    if (i == 0 || pages.numbers[i] != pages.numbers[i - 1]) ++distinct;
  }
  printf("%zu\n", distinct * (size_t)page_size / 1024);
  free(pages.numbers);
  return 0;
}
