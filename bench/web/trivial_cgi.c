/* trivial_cgi.c: the floor of the CGI benchmark: a C program that prints a
   fixed reply of the same size as the peer's, so the ratio shows what the
   forwarding adds on top of the web server's fork and exec. */
#include <stdio.h>

int main(void) {
  fputs("Status: 200\r\nContent-type: text/plain\r\n\r\nhello", stdout);
  return 0;
}
