// Resolver wrappers. Only names the local files answer (/etc/hosts,
// /etc/protocols, /etc/services) and names refused before any query are
// used, so no test sends a query off the machine.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <string>

#include "sock_fixture.h"

using namespace socktest;

TEST(SockResolver, EntriesFromTheLocalFiles) {
  int32_t err = Untouched;
  hostent* h = SciGetHostByName("localhost", 0, 0, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->h_addrtype, AF_INET);
  in_addr loop{htonl(INADDR_LOOPBACK)};
  EXPECT_EQ(memcmp(h->h_addr_list[0], &loop, 4), 0);

  h = SciGetHostByAddr(&loop, 4, AF_INET, 0, 0, &err);
  ASSERT_NE(h, nullptr);
  EXPECT_NE(h->h_name, nullptr);

  protoent* p = SciGetProtoByName("tcp", 0, 0, &err);
  if (!p) GTEST_SKIP() << "no /etc/protocols";
  EXPECT_EQ(p->p_proto, IPPROTO_TCP);
  p = SciGetProtoByNumber(IPPROTO_UDP, 0, 0, &err);
  ASSERT_NE(p, nullptr);
  EXPECT_STREQ(p->p_name, "udp");

  servent* s = SciGetServByName("http", "tcp", 0, 0, &err);
  if (!s) GTEST_SKIP() << "no /etc/services";
  EXPECT_EQ(ntohs(uint16_t(s->s_port)), 80);
  s = SciGetServByPort(htons(80), "tcp", 0, 0, &err);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->s_name, "http");
  EXPECT_EQ(err, Untouched);
}

TEST(SockResolver, MissesAnswerNullAndStoreTheResolverError) {
  struct Case {
    const char* name;
    void* (*call)(int32_t*);
    int32_t expected;  // 0: any nonzero resolver error
  };
  const Case cases[] = {
      // An empty label fails in the resolver before any query is sent.
      {"host bad..name",
       [](int32_t* e) -> void* { return SciGetHostByName("bad..name", 0, 0, e); }, 0},
      {"host null", [](int32_t* e) -> void* { return SciGetHostByName(nullptr, 0, 0, e); },
       NO_RECOVERY},
      {"address of the wrong length",
       [](int32_t* e) -> void* {
         static const char addr[4] = {127, 0, 0, 1};
         return SciGetHostByAddr(addr, 3, AF_INET, 0, 0, e);
       },
       0},
      {"address with a negative length",
       [](int32_t* e) -> void* {
         static const char addr[4] = {127, 0, 0, 1};
         return SciGetHostByAddr(addr, -4, AF_INET, 0, 0, e);
       },
       NO_RECOVERY},
      {"protocol name", [](int32_t* e) -> void* { return SciGetProtoByName("noproto", 0, 0, e); },
       HOST_NOT_FOUND},
      {"protocol number", [](int32_t* e) -> void* { return SciGetProtoByNumber(254, 0, 0, e); },
       HOST_NOT_FOUND},
      {"service name",
       [](int32_t* e) -> void* { return SciGetServByName("noservice", "tcp", 0, 0, e); },
       HOST_NOT_FOUND},
      {"service port",
       [](int32_t* e) -> void* { return SciGetServByPort(htons(1), "noproto", 0, 0, e); },
       HOST_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // An error left from an earlier failure must not be what is stored.
    h_errno = TRY_AGAIN;
    int32_t err = Untouched;
    EXPECT_EQ(c.call(&err), nullptr) << c.name;
    if (c.expected)
      EXPECT_EQ(err, c.expected) << c.name;
    else
      EXPECT_TRUE(err != Untouched && err != 0 && err != TRY_AGAIN) << c.name << ": " << err;
  }
}
