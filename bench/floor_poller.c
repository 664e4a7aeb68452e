/* The floor a status poller can reach: one thread, one kept-alive
 * connection, a blocking GET of /router/status every 2 seconds, the body
 * read whole by its Content-Length and nothing parsed. scripts/measure-poll
 * runs it beside the program against the same router.
 *
 *   floor_poller PORT     (the router on 127.0.0.1)
 */
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

static int connect_to(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons((unsigned short)port)};
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

/* One request and its whole response; 0 when the connection must be made again. */
static int poll_once(int fd, char* buf, size_t size, char** body, size_t* body_size) {
    static const char request[] = "GET /router/status HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\n\r\n";
    if (write(fd, request, sizeof request - 1) != (ssize_t)(sizeof request - 1)) return 0;
    size_t got = 0;
    char* end = NULL;
    while (!end) {
        ssize_t n = read(fd, buf + got, size - 1 - got);
        if (n <= 0) return 0;
        got += (size_t)n;
        buf[got] = '\0';
        end = strstr(buf, "\r\n\r\n");
        if (!end && got == size - 1) return 0;
    }
    size_t length = 0;
    for (char* line = strstr(buf, "\r\n"); line && line < end; line = strstr(line + 2, "\r\n")) {
        if (strncasecmp(line + 2, "Content-Length:", 15) == 0) length = strtoul(line + 17, NULL, 10);
    }
    if (length > *body_size) {
        *body = realloc(*body, length);
        *body_size = length;
    }
    size_t have = got - (size_t)(end + 4 - buf);
    memcpy(*body, end + 4, have);
    while (have < length) {
        ssize_t n = read(fd, *body + have, length - have);
        if (n <= 0) return 0;
        have += (size_t)n;
    }
    return 1;
}

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: floor_poller PORT\n");
        return 2;
    }
    const int port = atoi(argv[1]);
    char head[16384];
    char* body = NULL;
    size_t body_size = 0;
    int fd = -1;
    for (;;) {
        if (fd < 0) fd = connect_to(port);
        if (fd >= 0 && !poll_once(fd, head, sizeof head, &body, &body_size)) {
            close(fd);
            fd = -1;
        }
        const struct timespec pause = {2, 0};
        nanosleep(&pause, NULL);
    }
}
