/*
 * Turns numeric permission ids into names and descriptions, and tells whether an id is known. Ids
 * come in two ranges, the plain ones and their companions, which differ in one high bit; indexOf
 * folds both onto one zero-based index plus a flag. The text lookups go through it before they
 * touch an array, then pick from the name tables or the description table. The names are built on
 * first demand and shared from then on, while the descriptions are compile-time literals. The
 * validity test does its own arithmetic on the id and must accept the same ids as indexOf.
 */
#include "velmora_client_lib/src/vl3client_permission_texts.h"

#include <array>

#include "velmora_common_lib/src/permission_names.h"

namespace com::velmora {
namespace {

// Bit 15 separates a permission from its companion: id 1 pairs with 0x8001 (32769), and the last
// plain id, 253, with 0x80FD (33021). It works as a flag only while plain ids stay below 0x8000.
constexpr uint32_t kCompanionBit = 0x8000;
// Index of the last entry, not the number of entries: ids start at 1 and arrays at 0, so 252
// stands for id 253 and the arrays hold 253 elements. It sizes the description table and both name
// arrays and bounds the lookups, so a new id needs this raised and a description appended
// together. Raising it alone still compiles, but leaves a null pointer at the end of
// kDescriptions, from which permission_description_of_id must not build a string. Order matters
// too, since position i belongs to id i + 1.
constexpr uint32_t kLastIndex = 252;

// Descriptions of ids 1 to 253; the companions have none.
constexpr const char* kDescriptions[kLastIndex + 1] = {
    "Retrieve information about ServerQuery commands",  // 1
    "Allows server instance info view",  // 2
    "Allows server instance virtual server list",  // 3
    "Allows server instance binding list",  // 4
    "List permissions available available on the server instance",  // 5
    "Allows server instance permission find",  // 6
    "Allows virtual server create",  // 7
    "Allows virtual server delete",  // 8
    "Allows virtual server start any",  // 9
    "Allows virtual server stop any",  // 10
    "Allows virtual server change machine id",  // 11
    "Allows virtual server change template",  // 12
    "Allows ServerQuery login",  // 13
    "Allows ServerQuery login create",  // 14
    "Allows ServerQuery login delete",  // 15
    "Allows ServerQuery login list",  // 16
    "Allows server instance text message send",  // 17
    "Allows server instance log view",  // 18
    "Allows server instance log add",  // 19
    "Allows server instance stop",  // 20
    "Allows server instance license sign message",  // 21
    "Allows server instance modify settings",  // 22
    "Allows server instance modify query group",  // 23
    "Allows server instance modify templates",  // 24
    "Allows virtual server select",  // 25
    "Allows virtual server info view",  // 26
    "Allows virtual server connectioninfo view",  // 27
    "Allows virtual server channel list",  // 28
    "Allows virtual server channel search",  // 29
    "Allows virtual server client list",  // 30
    "Allows virtual server client search",  // 31
    "Allows virtual server client database list",  // 32
    "Allows virtual server client database search",  // 33
    "Allows virtual server client database info",  // 34
    "Allows virtual server permission find",  // 35
    "Allows virtual server custom search",  // 36
    "Allows virtual server start",  // 37
    "Allows virtual server stop",  // 38
    "Allows virtual server token list",  // 39
    "Allows virtual server token add",  // 40
    "Use a privilege keys to gain access to groups",  // 41
    "Allows virtual server token delete",  // 42
    "Allows virtual server API key add",  // 43
    "Allows virtual server API key manage",  // 44
    "Allows virtual server log view",  // 45
    "Allows virtual server log add",  // 46
    "Allows virtual server join ignore password",  // 47
    "Allows virtual server notify register",  // 48
    "Allows virtual server notify unregister",  // 49
    "Allows virtual server snapshot create",  // 50
    "Allows virtual server snapshot deploy",  // 51
    "Allows virtual server permission reset",  // 52
    "Allows virtual server canonical name manage",  // 53
    "Allows virtual server modify name",  // 54
    "Allows virtual server modify welcome message",  // 55
    "Allows virtual server modify max clients",  // 56
    "Allows virtual server modify reserved slots",  // 57
    "Allows virtual server modify password",  // 58
    "Allows virtual server modify default server group",  // 59
    "Allows virtual server modify default channel group",  // 60
    "Allows virtual server modify default channel admin group",  // 61
    "Allows virtual server modify channel forced silence",  // 62
    "Allows virtual server modify complain",  // 63
    "Allows virtual server modify anti-flood",  // 64
    "Allows virtual server modify file transfer settings",  // 65
    "Allows virtual server modify file transfer quotas",  // 66
    "Allows virtual server modify host message",  // 67
    "Allows virtual server modify host banner",  // 68
    "Allows virtual server modify host button",  // 69
    "Allows virtual server modify port",  // 70
    "Allows virtual server modify autostart",  // 71
    "Allows virtual server modify needed identity security level",  // 72
    "Allows virtual server modify priority speaker dimm modificator",  // 73
    "Allows virtual server modify log settings",  // 74
    "Allows virtual server modify min client version",  // 75
    "Allows virtual server modify icon id",  // 76
    "Allows virtual server modify web list",  // 77
    "Allows virtual server modify codec encryption mode",  // 78
    "Allows virtual server modify temporary passwords",  // 79
    "Allows virtual server modify temporary passwords own",  // 80
    "Allows virtual server modify channel temp delete delay default",  // 81
    "Allows virtual server modify nickname",  // 82
    "Allows virtual server modify integrations",  // 83
    "Allows virtual server modify account identity connect",  // 84
    "Channel min depth value",  // 85
    "Channel max depth value",  // 86
    "Allows channel group inheritance end",  // 87
    "Channel permission modify power value",  // 88
    "Needed channel permission modify power",  // 89
    "Allows channel info view",  // 90
    "Allows channel create child",  // 91
    "Allows channel create permanent",  // 92
    "Allows channel create semi permanent",  // 93
    "Allows channel create temporary",  // 94
    "Allows channel create with topic",  // 95
    "Allows channel create with description",  // 96
    "Allows channel create with password",  // 97
    "Allows channel create with banner",  // 98
    "Allows channel create modify with codec Opus voice",  // 99
    "Allows channel create modify with codec Opus music",  // 100
    "Channel create modify with codec max quality value",  // 101
    "Channel create modify with codec latency factor min value",  // 102
    "Allows channel create with max clients",  // 103
    "Allows channel create with max family clients",  // 104
    "Allows channel create with sort order",  // 105
    "Allows channel create with default",  // 106
    "Allows channel create with needed talk power",  // 107
    "Allows channel create modify with force password",  // 108
    "Channel create modify with temp delete delay value",  // 109
    "Allows channel modify parent",  // 110
    "Allows channel modify make default",  // 111
    "Allows channel modify make permanent",  // 112
    "Allows channel modify make semi permanent",  // 113
    "Allows channel modify make temporary",  // 114
    "Allows channel modify name",  // 115
    "Allows channel modify topic",  // 116
    "Allows channel modify description",  // 117
    "Allows channel modify password",  // 118
    "Allows channel modify banner",  // 119
    "Allows channel modify codec",  // 120
    "Allows channel modify codec quality",  // 121
    "Allows channel modify codec latency factor",  // 122
    "Allows channel modify max clients",  // 123
    "Allows channel modify max family clients",  // 124
    "Allows channel modify sort order",  // 125
    "Allows channel modify needed talk power",  // 126
    "Channel modify power value",  // 127
    "Needed channel modify power",  // 128
    "Allows channel modify make codec encrypted",  // 129
    "Allows channel modify temp delete delay",  // 130
    "Allows channel modify file transfer quotas",  // 131
    "Allows channel delete permanent",  // 132
    "Allows channel delete semi permanent",  // 133
    "Allows channel delete temporary",  // 134
    "Allows channel delete flag force",  // 135
    "Channel delete power value",  // 136
    "Needed channel delete power",  // 137
    "Allows channel join permanent",  // 138
    "Allows channel join semi permanent",  // 139
    "Allows channel join temporary",  // 140
    "Allows channel join ignore password",  // 141
    "Allows channel join ignore max clients",  // 142
    "Channel join power value",  // 143
    "Needed channel join power",  // 144
    "Channel subscribe power value",  // 145
    "Needed channel subscribe power",  // 146
    "Channel description view power value",  // 147
    "Needed channel needed description view power",  // 148
    "Icon id value",  // 149
    "Max icon file size value",  // 150
    "Allows icon manage",  // 151
    "Allows group is permanent",  // 152
    "Group auto update type value",  // 153
    "Group auto update max value",  // 154
    "Group sort id value",  // 155
    "Group show name in tree value",  // 156
    "Allows virtual server server group list",  // 157
    "Allows virtual server server group permission list",  // 158
    "Allows virtual server server group client list",  // 159
    "Allows virtual server channel group list",  // 160
    "Allows virtual server channel group permission list",  // 161
    "Allows virtual server channel group client list",  // 162
    "Allows virtual server client permission list",  // 163
    "Allows virtual server channel permission list",  // 164
    "Allows virtual server channel client permission list",  // 165
    "Allows virtual server server group create",  // 166
    "Allows virtual server channel group create",  // 167
    "Group modify power value",  // 168
    "Needed group modify power",  // 169
    "Group member add power value",  // 170
    "Needed group member add power",  // 171
    "Group member remove power value",  // 172
    "Needed group member remove power",  // 173
    "Permission modify power value",  // 174
    "Allows permission modify power ignore",  // 175
    "Allows virtual server server group delete",  // 176
    "Allows virtual server channel group delete",  // 177
    "Client permission modify power value",  // 178
    "Needed client permission modify power",  // 179
    "Client max clones unique identifier value",  // 180
    "Client max idle time value",  // 181
    "Client max avatar file size value",  // 182
    "Client max channel subscriptions value",  // 183
    "Allows client is priority speaker",  // 184
    "Allows client skip channel group permissions",  // 185
    "Allows client force push to talk",  // 186
    "Allows client ignore bans",  // 187
    "Allows client ignore anti-flood",  // 188
    "Allows client use reserved slot",  // 189
    "Allows client use channel commander",  // 190
    "Allows client request talker",  // 191
    "Allows client avatar delete other",  // 192
    "Allows client is sticky",  // 193
    "Allows client ignore sticky",  // 194
    "Allows client info view",  // 195
    "Allows client permission overview view",  // 196
    "Allows client permission overview own",  // 197
    "Allows client remote address view",  // 198
    "Client ServerQuery view power value",  // 199
    "Needed client ServerQuery view power",  // 200
    "Allows client custom info view",  // 201
    "Client kick from server power value",  // 202
    "Needed client kick from server power",  // 203
    "Client kick from channel power value",  // 204
    "Needed client kick from channel power",  // 205
    "Client ban power value",  // 206
    "Needed client ban power",  // 207
    "Client move power value",  // 208
    "Needed client move power",  // 209
    "Client complain power value",  // 210
    "Needed client complain power",  // 211
    "Allows client complain list",  // 212
    "Allows client complain delete own",  // 213
    "Allows client complain delete",  // 214
    "Allows client ban list",  // 215
    "Allows client ban create",  // 216
    "Allows client ban delete own",  // 217
    "Allows client ban delete",  // 218
    "Client ban max ban time value",  // 219
    "Allows channel text message delete",  // 220
    "Client private text message power value",  // 221
    "Needed client private text message power",  // 222
    "Allows client server text message send",  // 223
    "Allows client channel text message send",  // 224
    "Allows client offline text message send",  // 225
    "Client talk power value",  // 226
    "Needed client talk power",  // 227
    "Client poke power value",  // 228
    "Needed client poke power",  // 229
    "Allows client set flag talker",  // 230
    "Client whisper power value",  // 231
    "Needed client whisper power",  // 232
    "Allows client modify description",  // 233
    "Allows client modify own description",  // 234
    "Allows client modify database properties",  // 235
    "Allows client delete database properties",  // 236
    "Allows client create modify ServerQuery login",  // 237
    "Allows file transfer ignore password",  // 238
    "Allows file transfer transfer list",  // 239
    "File transfer file upload power value",  // 240
    "Needed file transfer file upload power",  // 241
    "File transfer file download power value",  // 242
    "Needed file transfer file download power",  // 243
    "File transfer file delete power value",  // 244
    "Needed file transfer file delete power",  // 245
    "File transfer file rename power value",  // 246
    "Needed file transfer file rename power",  // 247
    "File transfer file browse power value",  // 248
    "Needed file transfer file browse power",  // 249
    "File transfer directory create power value",  // 250
    "Needed file transfer directory create power",  // 251
    "File transfer quota MB download per client value",  // 252
    "Upload quota per client in MByte",  // 253
};

// The names of both id ranges, made once from the catalogue of permission names, so that lookups hand out
// pointers that never move.
struct Name_Texts {
    // Element i is the name of id i + 1, the same offset as in kDescriptions, so one index from
    // indexOf serves both.
    std::array<std::string, kLastIndex + 1> plain;
    // Element i belongs to id 0x8001 + i, so element 252 is the name of 0x80FD. An array of their
    // own spares the companions the wide gap of ids between 253 and 0x8001.
    std::array<std::string, kLastIndex + 1> companions;

    Name_Texts() {
        // The bound is inclusive because kLastIndex is itself a valid index; stopping one earlier
        // would leave the names of 253 and 0x80FD empty.
        for (uint32_t i = 0; i <= kLastIndex; ++i) {
            plain[i] = permissionName(static_cast<uint16_t>(i + 1));
            // i + 1 is at most 253 and does not reach bit 15, so the OR sets the flag without
            // disturbing the number. The largest value is 0x80FD, which the cast to 16 bits keeps
            // whole.
            companions[i] = permissionName(static_cast<uint16_t>(kCompanionBit | (i + 1)));
        }
    }
};

const Name_Texts& nameTexts() {
    // Built when the first lookup of a known id gets here, so it does not depend on the order in
    // which globals elsewhere are initialised. The language makes concurrent first callers wait
    // for one construction, and later reads need no lock because the object is const. If
    // construction throws, for example for lack of memory, the next call tries again.
    static const Name_Texts texts;
    return texts;
}

// The array index of an id and whether it is a companion: (id - 1) in 32-bit arithmetic, bit 15 cleared.
// Ids 0 and 0x8000 land far beyond the arrays.
bool indexOf(uint32_t id, uint32_t& index, bool& companion) {
    // Unsigned subtraction wraps id 0 to 0xFFFFFFFF instead of going negative, so the single upper
    // bound below is enough to refuse it. Subtracting before the bit is tested lines the two
    // ranges up: 1 becomes 0, and 0x8001 becomes 0x8000, which is the flag with index 0.
    const uint32_t shifted = id - 1;
    // The flag is read from the shifted value, not from the id: 0x8000 itself becomes 0x7FFF,
    // counts as plain with index 32767 and fails the range check.
    companion = (shifted & kCompanionBit) != 0;
    // Only bit 15 is dropped. Higher bits survive and push the index out of range, so 0x10001
    // gives 0x10000 and is not mistaken for id 1.
    index = shifted & ~kCompanionBit;
    // Both outputs are written even when the answer is false, so callers must test it before they
    // use either. Id 253 gives 252 and passes; 254 gives 253 and fails.
    return index <= kLastIndex;
}

}  // namespace

// The text stays owned by this code: the caller must neither free nor change it, and a name from
// the tables lasts until static objects are destroyed at program exit.
const char* permission_name_text_of_id(uint32_t id)
{
    uint32_t index = 0;
    bool companion = false;
    // An unknown id gets a literal instead of null, and returns before the name tables are built.
    // A caller that has to tell this text from a real name should ask is_valid_permission_id.
    if (!indexOf(id, index, companion)) return "unknown error code";
    // This has to stay a reference: with a local copy, the pointer from c_str() would dangle as
    // soon as the function returns.
    const Name_Texts& texts = nameTexts();
    // Id 5 reads plain[4] and id 0x8005 reads companions[4]; the index is the same and only the
    // flag chooses the array.
    return (companion ? texts.companions[index] : texts.plain[index]).c_str();
}

// Copies the text into a string of the caller's own, which no longer depends on the lifetime of
// the tables. An unknown id yields the fallback text here as well.
std::string permission_name_of_id(uint32_t id) { return permission_name_text_of_id(id); }

// Works without the name tables: what it returns are literals, so the pointer stays valid for the
// whole run of the program.
const char* permission_description_text_of_id(uint32_t id)
{
    uint32_t index = 0;
    bool companion = false;
    // The range check has to come first, because kDescriptions is indexed below without a further
    // bound.
    if (!indexOf(id, index, companion)) return "unknown permissionID";
    // A companion shares its index with a plain id, so the flag has to be asked before the table:
    // without it, 0x8005 would return the description of id 5.
    return companion ? "" : kDescriptions[index];
}

// Relies on the lookup not returning null, which holds as long as kDescriptions has an entry for
// each index up to kLastIndex.
std::string permission_description_of_id(uint32_t id) { return permission_description_text_of_id(id); }

// True for 1 to 253 and for 0x8001 to 0x80FD, exactly the ids that indexOf accepts, and found
// without building the name tables. A change to the limits of one must be carried over to the
// other.
bool is_valid_permission_id(uint32_t id)
{
    // The bit is cleared from the id itself, without subtracting 1 first, so base counts from 1:
    // 0x8005 gives 5, and 0x8000 gives 0.
    const uint32_t base = id & ~kCompanionBit;
    // Since base counts from 1, its limit is kLastIndex + 1, or 253. A bare 0x8000 fails because
    // base is 0, 0x80FE because base is 254, and 0x10001 because the bits above 15 are still in
    // base.
    return id != 0 && base != 0 && base <= kLastIndex + 1 && id <= (kCompanionBit | (kLastIndex + 1));
}

}  // namespace com::velmora
