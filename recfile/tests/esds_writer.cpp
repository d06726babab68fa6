// esds_writer: appends numbered records to the entry-sequenced file ES of
// the association file in KOVRAF until it is killed (or has written its
// limit). It prints "ready" once it has written a few, so that a test can
// kill it in the middle of its writes.
//
//   esds_writer FIRST LIMIT   records carry FIRST, FIRST+1, ... as 10 digits
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "keyed_fixture.h"
#include "recfile/keyedfile.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: esds_writer FIRST LIMIT\n");
    return 2;
  }
  long first = std::atol(argv[1]);
  long limit = std::atol(argv[2]);
  fixture::Block b("ES");
  int rc = b.call(recfile::OpOpen);
  if (rc) {
    std::fprintf(stderr, "esds_writer: open answered %d\n", rc);
    return 1;
  }
  for (long i = 0; i < limit; ++i) {
    char text[16];
    std::snprintf(text, sizeof text, "%010ld", first + i);
    b.setRecord(std::string(5, '\0') + text);
    b.fcb->recordSize = 15;
    rc = b.call(recfile::OpWrite);
    if (rc) {
      std::fprintf(stderr, "esds_writer: write %ld answered %d\n", i, rc);
      return 1;
    }
    if (i == 20) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
  b.call(recfile::OpClose);
  return 0;
}
