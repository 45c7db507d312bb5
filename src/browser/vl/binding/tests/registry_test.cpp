// The binding object's registry: it holds the transcribed signature tables' names, each with the parameter
// list of its table row, and a second registration of a name replaces the first.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "binding/mock/recording_frame.h"
#include "binding/tests/binding_test_support.h"

namespace binding_test {
namespace {

using velmora_binding_test::Recording_Frame;

class Registry : public Binding_Test {};

TEST_F(Registry, HoldsEveryNameOfTheTablesWithItsParametersAndNothingElse) {
  const std::string dump = ::testing::TempDir() + "registry_dump_" + std::to_string(::getpid()) + ".tsv";
  {
    std::ofstream out(dump);
    for (const auto& [name, binding] : binding()->methods()) out << name << '\t' << binding->signature().name() << '\n';
  }
  const std::string command = "/usr/bin/python3 " + std::string(VELMORA_TEST_DIR) + "/registry_check.py " + dump + " " +
                              VELMORA_TEST_DIR + "/api_methods_fixture.txt";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::remove(dump.c_str());
  // Keys are the page's names without the prefix.
  EXPECT_EQ(binding()->findMethod("VLClient.getChromeVersion"), nullptr);
  EXPECT_NE(binding()->findMethod("getChromeVersion"), nullptr);
}

// A binding that counts its calls and its destruction (the counts outlive the binding object).
struct Counts {
  int calls = 0;
  int destroyed = 0;
};

class Counting_Binding : public MessageBindingBase {
 public:
  explicit Counting_Binding(std::shared_ptr<Counts> counts) : m_counts(std::move(counts)) {}
  ~Counting_Binding() override { ++m_counts->destroyed; }
  void invoke(cef::Ref_Ptr<cef::Frame>, cef::Process_Id, cef::Ref_Ptr<cef::List_Value>) override { ++m_counts->calls; }
  const std::type_info& signature() const override { return typeid(void()); }

 private:
  std::shared_ptr<Counts> m_counts;
};

TEST_F(Registry, ASecondRegistrationReplacesTheFirstWhichIsDestroyedOnce) {
  auto first = std::make_shared<Counts>(), second = std::make_shared<Counts>();
  binding()->registerMethod("getChannels", std::make_unique<Counting_Binding>(first));
  binding()->registerMethod("getChannels", std::make_unique<Counting_Binding>(second));
  EXPECT_EQ(first->destroyed, 1);
  auto frame = Recording_Frame::create(kStartPage);
  binding()->onProcessMessage(nullptr, frame, cef::Process_Id::Renderer, cef::Process_Message::create("VLClient.getChannels"));
  EXPECT_EQ(first->calls, 0);
  EXPECT_EQ(second->calls, 1);
  EXPECT_EQ(second->destroyed, 0);
  // The binding goes with the registry, once.
  context->Shutdown();
  loop.reset();
  context.reset();
  EXPECT_EQ(first->destroyed, 1);
  EXPECT_EQ(second->destroyed, 1);
}

}  // namespace
}  // namespace binding_test
