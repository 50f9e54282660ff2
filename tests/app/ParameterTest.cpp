/*
 * Checks how parameters travel between a caller, a node's hooks and the node's settings container.
 * Reads and writes go to the hook first; the container is used only if the hook neither handles
 * nor refuses the call. The tests set the answers in behaviour(), act through the host functions
 * or the service table, then compare the recorded calls and the stored values. Creation, freeing,
 * enabling and activation are checked through the same call list.
 */
#include "FakeNode.h"
#include "host/app/Errors.h"
#include "host/services/NodeParameters.h"

#include <gtest/gtest.h>

namespace {

using fake::behaviour;

class ParameterTest : public fake::NodeTypeTest {};

TEST_F(ParameterTest, CreatingAndFreeingANodeCallsItsHooks)
{
    // Made directly, because makeNode() would clear the very calls this test is about.
    HxNode& node = document->addVideoPost(fake::kTypeId);
    EXPECT_EQ(behaviour().calls, (std::vector<std::string>{"allocate", "init"}));
    EXPECT_EQ(node.document, document->handle());
    EXPECT_EQ(host::serviceTable()->nodeContainer(&node), &node.settings);
    document->remove(node);
    EXPECT_EQ(behaviour().calls.back(), "destroy");
}

TEST_F(ParameterTest, FailedCreationIsAnErrorAndLeavesNothing)
{
    // The first attempt gets no object, so neither init nor destroy follows. The second gets one
    // and fails in init, so the host must destroy it: hence two allocates but one init and one
    // destroy.
    behaviour().allocateFails = true;
    EXPECT_THROW(document->addVideoPost(fake::kTypeId), host::HostError);
    behaviour().allocateFails = false;
    behaviour().initFails = true;
    EXPECT_THROW(document->addVideoPost(fake::kTypeId), host::HostError);
    EXPECT_EQ(behaviour().calls, (std::vector<std::string>{"allocate", "allocate", "init", "destroy"}));
    EXPECT_TRUE(document->nodes().empty());
}

TEST_F(ParameterTest, WriteGoesToTheNodeThenToTheContainerInTheDescribedKind)
{
    HxNode& node = makeNode();
    // The description decides the stored kind: 5 becomes the boolean 1, 2 becomes the real 2.0,
    // and -7.9 is cut toward zero to -7. Id 4444 is not described and keeps the kind it came with.
    EXPECT_TRUE(host::writeParameter(node, 1100, HxValue::ofInt(5)));
    EXPECT_TRUE(host::writeParameter(node, 1110, HxValue::ofInt(2)));
    EXPECT_TRUE(host::writeParameter(node, 1120, HxValue::ofReal(-7.9)));
    EXPECT_TRUE(host::writeParameter(node, 4444, HxValue::ofReal(0.5)));
    EXPECT_EQ(behaviour().calls, (std::vector<std::string>{"set 1100", "set 1110", "set 1120", "set 4444"}));

    struct Expected {
        int32_t id;
        HxValue::Kind kind;
        int32_t integer;
        double real;
    };
    for (const Expected& e :
         {Expected{1100, HxValue::Kind::boolean, 1, 0.0}, Expected{1110, HxValue::Kind::real, 0, 2.0},
          Expected{1120, HxValue::Kind::integer, -7, 0.0}, Expected{4444, HxValue::Kind::real, 0, 0.5}}) {
        // A pointer into the container, or null for an id that has no entry.
        const HxValue* stored = node.settings.find(e.id);
        ASSERT_NE(stored, nullptr) << e.id;
        EXPECT_EQ(stored->kind, e.kind) << e.id;
        EXPECT_EQ(stored->integer, e.integer) << e.id;
        EXPECT_EQ(stored->real, e.real) << e.id;
    }
    // The node sees the value as it will be stored.
    EXPECT_EQ(behaviour().valuesWritten[0].kind, HxValue::Kind::boolean);
}

TEST_F(ParameterTest, WriteLeavesTheContainerAloneWhenHandledOrRefused)
{
    HxNode& node = makeNode();
    // A handled write succeeds without storing, since the node has taken the value; a refused one
    // reports false and stores nothing either.
    behaviour().handleWrites = true;
    EXPECT_TRUE(host::writeParameter(node, 1120, HxValue::ofInt(3)));
    EXPECT_EQ(node.settings.find(1120), nullptr);
    behaviour().handleWrites = false;
    behaviour().refuse = true;
    EXPECT_FALSE(host::writeParameter(node, 1120, HxValue::ofInt(3)));
    EXPECT_EQ(node.settings.find(1120), nullptr);
}

TEST_F(ParameterTest, ReadAsksTheNodeFirstThenTakesTheContainer)
{
    HxNode& node = makeNode();
    // Put straight into the container, so no set hook runs.
    node.settings.entries[1120] = HxValue::ofInt(8);
    // The 77 is a marker: the hook must see it, and the caller must get the stored 8 instead.
    HxValue value = HxValue::ofInt(77);
    EXPECT_TRUE(host::readParameter(node, 1120, value));
    EXPECT_EQ(value.kind, HxValue::Kind::integer);
    EXPECT_EQ(value.integer, 8);
    // The node saw the holder as the caller passed it.
    ASSERT_EQ(behaviour().valuesSeen.size(), 1u);
    EXPECT_EQ(behaviour().valuesSeen[0].integer, 77);

    // An absent id empties a reused holder instead of leaving the last value.
    EXPECT_TRUE(host::readParameter(node, 1150, value));
    EXPECT_EQ(value.kind, HxValue::Kind::empty);
    EXPECT_EQ(value.asInt(), 0);
}

TEST_F(ParameterTest, ReadKeepsTheNodesAnswerWhenHandled)
{
    HxNode& node = makeNode();
    node.settings.entries[1110] = HxValue::ofReal(1.0);
    behaviour().handleReads = true;
    behaviour().readAnswer = HxValue::ofReal(0.25);
    // The container holds 1.0, so 0.25 can only have come from the hook.
    EXPECT_EQ(host::parameterValue(node, 1110).real, 0.25);
    behaviour().handleReads = false;
    behaviour().refuse = true;
    HxValue value;
    // Refusal wins over the container: the read fails although 1.0 is stored there.
    EXPECT_FALSE(host::readParameter(node, 1110, value));
}

TEST_F(ParameterTest, ReadServiceChecksItsArgumentsAndIgnoresACallersHandledFlag)
{
    HxNode& node = makeNode();
    node.settings.entries[1100] = HxValue::ofBool(true);
    const HxHostServices* services = host::serviceTable();
    HxValue* value = services->valueMake();
    const HxDescId id{1100, 0, 0};
    // If the caller's flag reached the check after the hook, the empty value would pass for the
    // node's answer and the stored true would not be read.
    EXPECT_EQ(services->parameterRead(&node, &id, value, HX_PARAM_HANDLED), 1);
    EXPECT_EQ(value->kind, HxValue::Kind::boolean);
    EXPECT_EQ(services->valueGetInt(value), 1);

    // Belongs to no document, so the services must turn it away just as they do null.
    HxNode stranger;
    EXPECT_EQ(services->parameterRead(&stranger, &id, value, 0), 0);
    EXPECT_EQ(services->parameterRead(nullptr, &id, value, 0), 0);
    EXPECT_EQ(services->parameterRead(&node, nullptr, value, 0), 0);
    EXPECT_EQ(services->nodeContainer(&stranger), nullptr);
    services->valueRelease(&value);

    EXPECT_EQ(services->descIdFirstLevel(&id), 1100);
    EXPECT_EQ(services->descIdFirstLevel(nullptr), 0);
}

TEST_F(ParameterTest, EnablingIsTheNodesAnswerOrOnWithoutAHook)
{
    HxNode& plain = makeNode();
    // With no hook to ask, the answer is true for 1110, the same id the hook below switches off.
    EXPECT_TRUE(host::parameterEnabled(plain, 1110));
    EXPECT_TRUE(behaviour().calls.empty());

    behaviour().enabled = [](int32_t id) { return id != 1110; };
    // The old document goes first, while its node's type is still registered; from here on, plain
    // refers to a freed node. The calls this causes are cleared by makeNode().
    document.reset(new host::Document);
    reRegister();
    HxNode& node = makeNode();
    EXPECT_FALSE(host::parameterEnabled(node, 1110));
    EXPECT_TRUE(host::parameterEnabled(node, 1120));
    EXPECT_EQ(behaviour().calls, (std::vector<std::string>{"enabling 1110", "enabling 1120"}));
}

TEST_F(ParameterTest, ActivatingADocumentSendsEachNodeMessage22)
{
    makeNode();
    makeNode();
    document->activate();
    // One message for each node; the calls from creating them were already cleared by makeNode().
    EXPECT_EQ(behaviour().calls, (std::vector<std::string>{"message 22", "message 22"}));
}

} // namespace
