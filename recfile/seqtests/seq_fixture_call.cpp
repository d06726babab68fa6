// Block::call for the test programs linked with libseqfile.so.
#include "recfile/seqfile.h"
#include "seq_fixture.h"

namespace seqfixture {

int Block::call(int operation) {
  fcb->operation = int16_t(operation);
  return KOVFile(fcb);
}

}  // namespace seqfixture
