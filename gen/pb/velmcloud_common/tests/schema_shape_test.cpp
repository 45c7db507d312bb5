// The generated descriptor pool against the schema transcription typed from the schema tables
// (schema_transcription.json, written apart from the .proto files): every file's syntax, package, imports,
// options and counts; every field with its number, type, label, oneof, packing, default and deprecation; every
// enum value; every method. And where the generated files live.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <google/protobuf/descriptor.pb.h>
#include <set>

#include "pb_test_support.h"

namespace velmcloud_pb_test {
namespace {

using google::protobuf::Descriptor;
using google::protobuf::EnumDescriptor;
using google::protobuf::FieldDescriptor;
using google::protobuf::FileDescriptor;
using nlohmann::json;

const google::protobuf::DescriptorPool& pool() { return *google::protobuf::DescriptorPool::generated_pool(); }

json transcription() {
    std::ifstream in(std::string(VELMORA_TEST_DIR) + "/schema_transcription.json");
    return json::parse(in);
}

std::string type_of(const FieldDescriptor* f) {
    if (f->is_map())
        return std::string("map<") + f->message_type()->map_key()->type_name() + "," +
               f->message_type()->map_value()->type_name() + ">";
    if (f->type() == FieldDescriptor::TYPE_MESSAGE) return "message:" + f->message_type()->full_name();
    if (f->type() == FieldDescriptor::TYPE_ENUM) return "enum:" + f->enum_type()->full_name();
    return f->type_name();
}

// A declared default as the schema writes it.
json default_of(const FieldDescriptor* f) {
    if (!f->has_default_value()) return nullptr;
    switch (f->cpp_type()) {
        case FieldDescriptor::CPPTYPE_BOOL: return f->default_value_bool() ? "true" : "false";
        case FieldDescriptor::CPPTYPE_INT32: return std::to_string(f->default_value_int32());
        case FieldDescriptor::CPPTYPE_INT64: return std::to_string(f->default_value_int64());
        case FieldDescriptor::CPPTYPE_UINT32: return std::to_string(f->default_value_uint32());
        case FieldDescriptor::CPPTYPE_UINT64: return std::to_string(f->default_value_uint64());
        case FieldDescriptor::CPPTYPE_ENUM: return f->default_value_enum()->name();
        case FieldDescriptor::CPPTYPE_STRING: return f->default_value_string();
        default: return "(unsupported)";
    }
}

json field_of(const FieldDescriptor* f) {
    return {{"name", f->name()},
            {"number", f->number()},
            {"type", type_of(f)},
            {"label", f->is_repeated() ? "repeated" : (f->is_required() ? "required" : "optional")},
            {"oneof", f->containing_oneof() ? json(f->containing_oneof()->name()) : json(nullptr)},
            {"packed", f->is_packed()},
            {"default", default_of(f)},
            {"deprecated", f->options().deprecated()}};
}

// The options a file sets itself, by name: enums by their value name.
json options_of(const FileDescriptor* file) {
    google::protobuf::FileDescriptorProto proto;
    file->CopyTo(&proto);
    const auto& options = proto.options();
    std::vector<const FieldDescriptor*> set;
    options.GetReflection()->ListFields(options, &set);
    json out = json::object();
    for (const auto* f : set) {
        if (f->cpp_type() == FieldDescriptor::CPPTYPE_BOOL) out[f->name()] = options.GetReflection()->GetBool(options, f);
        else if (f->cpp_type() == FieldDescriptor::CPPTYPE_ENUM)
            out[f->name()] = options.GetReflection()->GetEnum(options, f)->name();
        else out[f->name()] = "(set)";
    }
    return out;
}

int count_messages(const Descriptor* d) {
    int n = 1;
    for (int i = 0; i < d->nested_type_count(); ++i) n += count_messages(d->nested_type(i));
    return n;
}

json values_of(const EnumDescriptor* e) {
    json out = json::array();
    for (int i = 0; i < e->value_count(); ++i) out.push_back({e->value(i)->name(), e->value(i)->number()});
    return out;
}

TEST(SchemaShape, FilesHaveTheirSyntaxPackageImportsOptionsAndCounts) {
    const json expected = transcription()["files"];
    ASSERT_EQ(expected.size(), schema_files().size());
    for (const auto& name : schema_files()) {
        SCOPED_TRACE(name);
        const FileDescriptor* file = pool().FindFileByName(name);
        ASSERT_NE(file, nullptr);
        ASSERT_TRUE(expected.contains(name));
        const json& want = expected[name];
        EXPECT_EQ(file->syntax() == FileDescriptor::SYNTAX_PROTO2 ? "proto2" : "proto3", want["syntax"]);
        EXPECT_EQ(file->package(), want["package"]);
        json imports = json::array();
        for (int i = 0; i < file->dependency_count(); ++i) imports.push_back(file->dependency(i)->name());
        EXPECT_EQ(imports, want["imports"]);
        EXPECT_EQ(options_of(file), want["options"]);
        int messages = 0;
        json top_messages = json::array(), top_enums = json::array(), services = json::object();
        for (int i = 0; i < file->message_type_count(); ++i) {
            messages += count_messages(file->message_type(i));
            top_messages.push_back(file->message_type(i)->full_name());
        }
        for (int i = 0; i < file->enum_type_count(); ++i) top_enums.push_back(file->enum_type(i)->full_name());
        for (int i = 0; i < file->service_count(); ++i)
            services[file->service(i)->full_name()] = file->service(i)->method_count();
        EXPECT_EQ(messages, want["message_count"]);
        EXPECT_EQ(file->enum_type_count(), want["enum_count"]);
        EXPECT_EQ(top_messages, want["messages"]);
        EXPECT_EQ(top_enums, want["enums"]);
        EXPECT_EQ(services, want["services"]);
    }
}

TEST(SchemaShape, EveryMessageHasItsFieldsInDeclarationOrder) {
    const json expected = transcription()["messages"];
    std::set<std::string> seen;
    for (const Descriptor* d : schema_messages()) {
        SCOPED_TRACE(d->full_name());
        seen.insert(d->full_name());
        ASSERT_TRUE(expected.contains(d->full_name())) << "a message the tables do not have";
        const json& want = expected[d->full_name()];
        const json& want_fields = want["fields"];
        ASSERT_EQ(d->field_count(), static_cast<int>(want_fields.size()));
        for (int i = 0; i < d->field_count(); ++i)
            EXPECT_EQ(field_of(d->field(i)).dump(), want_fields[i].dump()) << "field " << i;
        json reserved = json::array();
        for (int i = 0; i < d->reserved_range_count(); ++i)
            for (int n = d->reserved_range(i)->start; n < d->reserved_range(i)->end; ++n) reserved.push_back(n);
        EXPECT_EQ(reserved, want["reserved"]);
        EXPECT_EQ(d->reserved_name_count(), 0);
        json nested = json::array(), nested_enums = json::array();
        for (int i = 0; i < d->nested_type_count(); ++i)
            if (!d->nested_type(i)->options().map_entry()) nested.push_back(d->nested_type(i)->full_name());
        for (int i = 0; i < d->enum_type_count(); ++i) nested_enums.push_back(d->enum_type(i)->full_name());
        EXPECT_EQ(nested, want["nested_messages"]);
        EXPECT_EQ(nested_enums, want["nested_enums"]);
        EXPECT_EQ(d->extension_range_count(), 0);
        EXPECT_EQ(d->extension_count(), 0);
    }
    for (const auto& [name, value] : expected.items()) EXPECT_TRUE(seen.count(name)) << "not generated: " << name;
}

TEST(SchemaShape, EveryEnumHasItsValuesInDeclarationOrder) {
    const json expected = transcription()["enums"];
    std::vector<const EnumDescriptor*> enums;
    for (const auto& name : schema_files()) {
        const FileDescriptor* file = pool().FindFileByName(name);
        for (int i = 0; i < file->enum_type_count(); ++i) enums.push_back(file->enum_type(i));
    }
    for (const Descriptor* d : schema_messages())
        for (int i = 0; i < d->enum_type_count(); ++i) enums.push_back(d->enum_type(i));
    ASSERT_EQ(enums.size(), expected.size());
    for (const EnumDescriptor* e : enums) {
        SCOPED_TRACE(e->full_name());
        ASSERT_TRUE(expected.contains(e->full_name()));
        EXPECT_EQ(values_of(e), expected[e->full_name()]);
        EXPECT_FALSE(e->options().allow_alias());
    }
}

TEST(SchemaShape, EveryMethodHasItsIndexAndTypes) {
    const json expected = transcription()["services"];
    size_t services = 0;
    for (const auto& name : schema_files()) {
        const FileDescriptor* file = pool().FindFileByName(name);
        for (int s = 0; s < file->service_count(); ++s) {
            const auto* service = file->service(s);
            SCOPED_TRACE(service->full_name());
            ++services;
            ASSERT_TRUE(expected.contains(service->full_name()));
            json methods = json::array();
            for (int i = 0; i < service->method_count(); ++i) {
                const auto* m = service->method(i);
                EXPECT_FALSE(m->client_streaming() || m->server_streaming()) << m->name();
                methods.push_back({m->index(), m->name(), m->input_type()->full_name(), m->output_type()->full_name()});
            }
            EXPECT_EQ(methods, expected[service->full_name()]);
        }
    }
    EXPECT_EQ(services, expected.size());
}

TEST(SchemaShape, NamesThatLookLikeSlipsAreTheSchemasOwn) {
    // Spot checks beside the table comparison above. Enum values and fields are found by name only in files the
    // pool has built, so build them all first.
    ASSERT_FALSE(schema_messages().empty());
    EXPECT_TRUE(pool().FindEnumValueByName("com.velmora.myvelmora.proto.ERRIR_RENEWAL_TOKEN_INVALID"));
    EXPECT_FALSE(pool().FindEnumValueByName("com.velmora.myvelmora.proto.ERROR_RENEWAL_TOKEN_INVALID"));
    EXPECT_EQ(pool().FindEnumTypeByName("com.velmora.myvelmora.proto.ErrorCommon")->FindValueByNumber(207)->name(),
              "ERRIR_RENEWAL_TOKEN_INVALID");
    EXPECT_TRUE(pool().FindMessageTypeByName("com.velmora.myvelmora.proto.login.requestExpireTime"));
    EXPECT_TRUE(pool().FindFieldByName(
        "com.velmora.myvelmora.proto.synchronization.Sync_ItemClasses_Data_Detail.item_delte_on_server"));
    EXPECT_TRUE(pool().FindFieldByName("com.velmora.myvelmora.proto.push.SimpleNotification.relogin_neccessary"));
    EXPECT_EQ(pool().FindEnumValueByName("com.velmora.myvelmora.proto.integration.invalid")->number(), 0);
}

// Every generated file is in the build tree, none in the source tree, and each is protoc's output untouched.
TEST(SchemaShape, GeneratedFilesLiveInTheBuildTreeOnly) {
    namespace fs = std::filesystem;
    const fs::path source(VELMCLOUD_PB_SOURCE_DIR);
    for (const auto& entry : fs::recursive_directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        const bool generated = name.find(".pb.") != std::string::npos || name.ends_with("_pb2.py");
        EXPECT_FALSE(generated) << "generated file in the source tree: " << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(source)) {
        const std::string name = entry.path().filename().string();
        EXPECT_TRUE(name == "CMakeLists.txt" || name == "proto" || name == "tests") << entry.path();
    }
    for (const auto& entry : fs::directory_iterator(source / "proto"))
        EXPECT_EQ(entry.path().extension(), ".proto") << entry.path();
    for (const auto& name : schema_files()) {
        const std::string stem = name.substr(0, name.size() - 6);
        for (const std::string suffix : {".pb.h", ".pb.cc"}) {
            std::ifstream in(fs::path(VELMCLOUD_PB_GENERATED_DIR) / (stem + suffix));
            std::string first;
            std::getline(in, first);
            EXPECT_EQ(first, "// Generated by the protocol buffer compiler.  DO NOT EDIT!") << stem << suffix;
        }
        EXPECT_TRUE(fs::exists(fs::path(VELMCLOUD_PB_PYTHON_DIR) / (stem + "_pb2.py"))) << stem;
    }
}

}  // namespace
}  // namespace velmcloud_pb_test
