/*
 * A host as the README shows one: the interface's header and library from pkg-config, a library instance,
 * a connection handler, an identity, the version text, and everything torn down again.
 */
#include <stdio.h>
#include <string.h>

#include <vl3client_interface.h>

static int failures = 0;

#define CHECK(condition)                                                                       \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition);      \
            ++failures;                                                                        \
        }                                                                                      \
    } while (0)

int main(void)
{
    ClientUIFunctions functions;
    ClientUIFunctionsRare rare;
    uint64_t id = 0;
    char* text = NULL;
    int32_t level = 0;
    memset(&functions, 0, sizeof functions);
    memset(&rare, 0, sizeof rare);
    CHECK(vl3client_initClientLib(&functions, &rare, 0, NULL, NULL) == 0);
    CHECK(vl3client_createServerConnectionHandler(0, &id) == 0 && id != 0);
    CHECK(vl3client_getClientLibVersion(&text) == 0 && text != NULL && strlen(text) > 0);
    freeMemory(text);
    text = NULL;
    CHECK(vl3client_createIdentity(&text) == 0 && text != NULL);
    CHECK(vl3client_getIdentityQuality(text, &level) == 0 && level >= 8);
    freeMemory(text);
    CHECK(vl3client_destroyServerConnectionHandler(id) == 0);
    CHECK(vl3client_destroyClientLib() == 0);
    if (failures == 0) printf("the host ran\n");
    return failures == 0 ? 0 : 1;
}
