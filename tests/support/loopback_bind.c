// Preloaded into a program under test: a socket bound to every interface is bound to the loopback
// instead. Qt's VNC platform takes no address and would serve the screen, without a password, to
// the whole network while a test runs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

typedef int (*BindFunction)(int, const struct sockaddr*, socklen_t);

static int next_bind(int fd, const struct sockaddr* address, socklen_t size)
{
    const BindFunction next = (BindFunction)dlsym(RTLD_NEXT, "bind");
    return next(fd, address, size);
}

int bind(int fd, const struct sockaddr* address, socklen_t size)
{
    if (address && address->sa_family == AF_INET && size >= sizeof(struct sockaddr_in)) {
        struct sockaddr_in loopback;
        memcpy(&loopback, address, sizeof loopback);
        if (loopback.sin_addr.s_addr == htonl(INADDR_ANY)) {
            loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            return next_bind(fd, (const struct sockaddr*)&loopback, sizeof loopback);
        }
    }
    if (address && address->sa_family == AF_INET6 && size >= sizeof(struct sockaddr_in6)) {
        struct sockaddr_in6 loopback;
        memcpy(&loopback, address, sizeof loopback);
        if (IN6_IS_ADDR_UNSPECIFIED(&loopback.sin6_addr)) {
            // A socket of both families keeps taking IPv4, on 127.0.0.1 alone: ::ffff:127.0.0.1.
            int v6only = 1;
            socklen_t length = sizeof v6only;
            getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6only, &length);
            if (v6only) {
                loopback.sin6_addr = in6addr_loopback;
            } else {
                memset(&loopback.sin6_addr, 0, sizeof loopback.sin6_addr);
                loopback.sin6_addr.s6_addr[10] = 0xff;
                loopback.sin6_addr.s6_addr[11] = 0xff;
                const uint32_t v4 = htonl(INADDR_LOOPBACK);
                memcpy(&loopback.sin6_addr.s6_addr[12], &v4, sizeof v4);
            }
            return next_bind(fd, (const struct sockaddr*)&loopback, sizeof loopback);
        }
    }
    return next_bind(fd, address, size);
}
