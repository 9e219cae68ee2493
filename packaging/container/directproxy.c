/* Stands in for libproxy in the image. Qt's network library links libproxy
 * on some releases, and libproxy brings curl, GnuTLS, GLib and LDAP (some
 * 20 MB) into an image whose agent only listens and never asks for a proxy.
 * This answers every question with a direct connection, as libproxy does
 * where nothing is configured. Built by scripts/image for the image only. */
#include <stdlib.h>
#include <string.h>

struct DirectProxyFactory {
    int unused;
};

void* px_proxy_factory_new(void)
{
    return calloc(1, sizeof(struct DirectProxyFactory));
}

char** px_proxy_factory_get_proxies(void* factory, const char* url)
{
    (void)factory;
    (void)url;
    char** proxies = calloc(2, sizeof(char*));
    if (proxies == NULL)
        return NULL;
    proxies[0] = strdup("direct://");
    if (proxies[0] == NULL) {
        free(proxies);
        return NULL;
    }
    return proxies;
}

void px_proxy_factory_free_proxies(char** proxies)
{
    if (proxies == NULL)
        return;
    for (char** proxy = proxies; *proxy != NULL; ++proxy)
        free(*proxy);
    free(proxies);
}

void px_proxy_factory_free(void* factory)
{
    free(factory);
}
