/*
 * The plain function interface from C: the callback tables have the same size and member offsets in C as in
 * C++, every member sits at the position the header's own text states for it (the numbers a host author reads
 * there), and a host written in C initialises the library, makes a connection and an identity, lists, and
 * tears everything down again.
 */
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "velmora_client_lib/src/vl3client_interface.h"

struct member_layout {
    const char* table;
    int position;
    const char* member;
    size_t offset;
};

const struct member_layout* cpp_member_layouts(size_t* count);
size_t cpp_table_size(const char* table);

static const struct member_layout c_layouts[] = {
#define TABLE_MEMBER(table, position, member) {#table, position, #member, offsetof(table, member)},
#include "table_members.inc"
#undef TABLE_MEMBER
};

static int failures = 0;

#define CHECK(condition)                                                           \
    do {                                                                           \
        if (!(condition)) {                                                        \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            ++failures;                                                            \
        }                                                                          \
    } while (0)

/* One member as the header's text numbers it: "/" "* 12 *" "/ void (*name)(...)" inside "typedef struct TABLE {". */
struct stated_member {
    char table[32];
    int position;
    char member[64];
};

static size_t read_stated_members(struct stated_member* out, size_t capacity)
{
    FILE* header = fopen(VL3CLIENT_HEADER, "r");
    char line[512];
    char table[32] = "";
    size_t count = 0;
    if (header == NULL) return 0;
    while (fgets(line, sizeof line, header) != NULL) {
        int position = 0;
        const char* name;
        size_t length = 0;
        if (sscanf(line, "typedef struct %31[A-Za-z_]", table) == 1) {
            if (strncmp(table, "ClientUIFunctions", 17) != 0) table[0] = '\0';
            continue;
        }
        if (line[0] == '}') table[0] = '\0';
        if (table[0] == '\0' || sscanf(line, " /* %d */", &position) != 1) continue;
        name = strstr(line, "(*");
        if (name == NULL) continue;
        name += 2;
        while (name[length] != '\0' && name[length] != ')') ++length;
        if (count < capacity && length < sizeof out[count].member) {
            strcpy(out[count].table, table);
            out[count].position = position;
            memcpy(out[count].member, name, length);
            out[count].member[length] = '\0';
            ++count;
        }
    }
    fclose(header);
    return count;
}

/* Every member the header numbers is at the offset its number states, and the layout list knows it. */
static void check_stated_positions(void)
{
    static struct stated_member stated[256];
    const size_t pointer = sizeof(void (*)(void));
    const size_t count = read_stated_members(stated, sizeof stated / sizeof stated[0]);
    const size_t known = sizeof c_layouts / sizeof c_layouts[0];
    size_t i, j;
    CHECK(count == known);
    for (i = 0; i < count; ++i) {
        int found = 0;
        for (j = 0; j < known; ++j) {
            if (strcmp(stated[i].table, c_layouts[j].table) != 0 || strcmp(stated[i].member, c_layouts[j].member) != 0)
                continue;
            found = 1;
            if (c_layouts[j].offset != (size_t)(stated[i].position - 1) * pointer) {
                fprintf(stderr, "%s.%s: the header states position %d, the member is at offset %zu\n", stated[i].table,
                        stated[i].member, stated[i].position, c_layouts[j].offset);
                ++failures;
            }
        }
        if (!found) {
            fprintf(stderr, "%s.%s (position %d) is missing from the layout list\n", stated[i].table, stated[i].member,
                    stated[i].position);
            ++failures;
        }
    }
}

static int status_reports = 0;

static void on_status(uint64_t connection_id, int32_t status, uint32_t error)
{
    (void)connection_id;
    (void)status;
    (void)error;
    ++status_reports;
}

static void on_move(uint64_t connection_id, uint16_t client_id, uint64_t old_channel, uint64_t new_channel,
                    uint32_t visibility, const char* message)
{
    (void)connection_id;
    (void)client_id;
    (void)old_channel;
    (void)new_channel;
    (void)visibility;
    (void)message;
}

static void* on_allocate(uint64_t size)
{
    (void)size;
    return NULL;
}

static void check_layouts(void)
{
    const size_t pointer = sizeof(void (*)(void));
    size_t cpp_count = 0;
    const struct member_layout* cpp = cpp_member_layouts(&cpp_count);
    const size_t count = sizeof c_layouts / sizeof c_layouts[0];
    size_t i;

    CHECK(sizeof(ClientUIFunctions) == 57 * pointer);
    CHECK(sizeof(ClientUIFunctionsRare) == 73 * pointer);
    CHECK(sizeof(ClientUIFunctionsHidden) == 1 * pointer);
    CHECK(cpp_table_size("ClientUIFunctions") == sizeof(ClientUIFunctions));
    CHECK(cpp_table_size("ClientUIFunctionsRare") == sizeof(ClientUIFunctionsRare));
    CHECK(cpp_table_size("ClientUIFunctionsHidden") == sizeof(ClientUIFunctionsHidden));
    CHECK(count == 57 + 73 + 1);
    CHECK(cpp_count == count);
    for (i = 0; i < count && i < cpp_count; ++i) {
        if (c_layouts[i].offset != (size_t)(c_layouts[i].position - 1) * pointer ||
            cpp[i].offset != c_layouts[i].offset || strcmp(cpp[i].member, c_layouts[i].member) != 0) {
            fprintf(stderr, "%s.%s: position %d, C offset %zu, C++ offset %zu\n", c_layouts[i].table,
                    c_layouts[i].member, c_layouts[i].position, c_layouts[i].offset, cpp[i].offset);
            ++failures;
        }
    }
}

static void check_calls(void)
{
    ClientUIFunctions functions;
    ClientUIFunctionsRare rare;
    uint64_t id = 99;
    uint64_t* list = NULL;
    char* text = NULL;
    int32_t level = 0;

    memset(&functions, 0, sizeof functions);
    memset(&rare, 0, sizeof rare);
    functions.onConnectionStatusChangedEvent = on_status;
    functions.onClientMoveEvent = on_move;
    rare.onAllocateMemoryEvent = on_allocate;

    CHECK(vl3client_initClientLib(NULL, &rare, 0, NULL, NULL) == 1538);
    CHECK(vl3client_createServerConnectionHandler(0, &id) == 1801);
    CHECK(id == 99);

    CHECK(vl3client_initClientLib(&functions, &rare, 0, NULL, NULL) == 0);
    CHECK(vl3client_createServerConnectionHandler(0, &id) == 0);
    CHECK(id == 1);
    CHECK(vl3client_getServerConnectionHandlerList(&list) == 0);
    CHECK(list != NULL && list[0] == 1 && list[1] == 0);
    freeMemory(list);

    CHECK(vl3client_getClientLibVersion(&text) == 0);
    CHECK(text != NULL && strlen(text) > 0);
    freeMemory(text);

    text = NULL;
    CHECK(vl3client_createIdentity(&text) == 0);
    CHECK(text != NULL && vl3client_getIdentityQuality(text, &level) == 0 && level >= 8);
    freeMemory(text);

    CHECK(vl3client_destroyServerConnectionHandler(1) == 0);
    CHECK(vl3client_destroyServerConnectionHandler(1) == 1799);
    CHECK(vl3client_destroyClientLib() == 0);
    CHECK(vl3client_destroyClientLib() == 0);
    CHECK(status_reports == 0);
}

int main(void)
{
    check_layouts();
    check_stated_positions();
    check_calls();
    if (failures != 0) {
        fprintf(stderr, "%d check(s) failed\n", failures);
        return 1;
    }
    printf("plain C interface: all checks passed\n");
    return 0;
}
