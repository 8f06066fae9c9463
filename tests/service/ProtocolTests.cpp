// The service protocol through the fake service: request addresses, headers and bodies key by key,
// how every kind of reply is read, redirects, time-outs, and the https-only rule.
#include "FakeService.h"

#include "tavrel/platform/Settings.h"
#include "tavrel/service/ServiceProtocol.h"
#include "tavrel/service/ServiceTransport.h"
#include "tavrel/store/DeviceId.h"

#include <limits>
#include <thread>

using namespace servicetest;
using namespace kestrane;

namespace
{
// A value that is not an object, a missing section included, gives an empty list. Properties come
// in the order they were added, so comparing the result with an expected list checks order as well
// as presence.
juce::StringArray keysOf (const juce::var& object)
{
    juce::StringArray keys;
    if (auto* o = object.getDynamicObject())
        for (const auto& p : o->getProperties())
            keys.add (p.name.toString());
    return keys;
}

// Builds the expected side for keysOf. The comparison is ordered and exact, so { a, b } matches
// neither { b, a } nor { a, b, c }.
juce::StringArray list (std::initializer_list<const char*> items)
{
    juce::StringArray a;
    for (auto* i : items)
        a.add (i);
    return a;
}

// The three ids differ from each other so that a swap in the request shows. Only the table row
// that sends this record expects an orvante_update_check section; the rows with an empty record
// expect none.
UserRecord recordWithImage()
{
    UserRecord r;
    r.orvante_id = "orv-7";
    r.hrtf_id = "hrtf-3";
    r.img_id = "img-9";
    return r;
}

// Adds two shortcuts to the shared fixture: a script that answers every endpoint, and the shortest
// possible status request. The fake service, the base address and the expectWellFormedRequests
// switch come from ServiceTest.
class ProtocolTest : public ServiceTest
{
protected:
    /** Scripts every endpoint to answer 200 with an empty object. */
    void answerEverything()
    {
        // The script maps a path to its reply. Its paths carry no query, although the requests
        // arrive with ?client_name=... appended.
        fake->script (R"({
            "/api/credential-generator/v1.0": {"json": {"status_code": 200}},
            "/api/user-login/v1.0": {"json": {"status_code": 200}},
            "/api/status-check/v1.0": {"json": {"status_code": 200}},
            "/api/qr-code-generator/v1.0": {"json": {"status_code": 200}},
            "/api/pull-client/v1.1": {"json": {"status_code": 200}},
            "/api/v1.0/studios/videos": {"json": {"status_code": 200}},
            "/api/v1.0/resources": {"json": {"status_code": 200}}})");
    }

    // Sends an empty object, which lacks the protocol's keys, so each test that calls this also
    // sets expectWellFormedRequests to false. When no usable reply comes back, status and
    // returnCode both read -1.
    ReplyFields postStatus() { return readReplyFields (postServiceRequest (endpoint::statusCheck, "{}")); }
};
} // namespace

TEST_F (ProtocolTest, EveryRequestBodyHoldsItsKeysInTheirOrderWithTheirValues)
{
    answerEverything();
    // send makes the call, keys are the top-level keys in their order, and userKeys those inside
    // user_info. An empty userKeys goes with a request that has no user_info at all.
    struct Case
    {
        const char* name;
        std::function<void()> send;
        const char* path;
        juce::StringArray keys;
        juce::StringArray userKeys;
    };
    // The lambdas below capture this by reference, so it must be declared before the table and
    // live as long as it.
    const UserRecord none;
    // After the address, user and PIN, the five flags switch on, in order, device_info, cred_info,
    // user_hrtf_info_fetch, software_update_check and update_info. The PIN row's true, true,
    // false, false, false therefore expects device_info and cred_info. user_info follows from a
    // user being given, and orvante_update_check from the record, not from a flag. The last row
    // shows that a PIN without a user is left out along with user_info.
    const std::vector<Case> cases {
        { "request a PIN", [&] { buildRequestBody (endpoint::credentialGenerator, "a@b.c", {}, true, true, false, false, false, none); },
          "/api/credential-generator/v1.0", list ({ "client_key", "product_info", "user_info", "device_info", "cred_info" }), list ({ "user_id" }) },
        { "log in", [&] { buildRequestBody (endpoint::userLogin, "a@b.c", "123456", false, false, false, false, false, none); },
          "/api/user-login/v1.0", list ({ "client_key", "product_info", "user_info" }), list ({ "user_id", "otp" }) },
        { "user status without image", [&] { buildRequestBody (endpoint::statusCheck, "a@b.c", {}, true, false, true, true, false, none); },
          "/api/status-check/v1.0", list ({ "client_key", "product_info", "user_info", "device_info", "user_hrtf_info_fetch", "software_update_check" }), list ({ "user_id" }) },
        { "user status with image", [&] { buildRequestBody (endpoint::statusCheck, "a@b.c", {}, true, false, true, true, false, recordWithImage()); },
          "/api/status-check/v1.0", list ({ "client_key", "product_info", "user_info", "device_info", "user_hrtf_info_fetch", "software_update_check", "orvante_update_check" }), list ({ "user_id" }) },
        { "software check", [&] { buildRequestBody (endpoint::statusCheck, {}, {}, true, false, false, true, false, none); },
          "/api/status-check/v1.0", list ({ "client_key", "product_info", "device_info", "software_update_check" }), {} },
        { "QR code", [&] { buildRequestBody (endpoint::qrCodeGenerator, "a@b.c", {}, false, false, false, false, false, none); },
          "/api/qr-code-generator/v1.0", list ({ "client_key", "product_info", "user_info" }), list ({ "user_id" }) },
        { "HRTF pull", [&] { buildRequestBody (endpoint::pullClient, "a@b.c", {}, true, false, false, false, true, none); },
          "/api/pull-client/v1.1", list ({ "client_key", "product_info", "user_info", "device_info", "update_info" }), list ({ "user_id" }) },
        { "studio videos", [&] { buildRequestBody (endpoint::studioVideos, {}, {}, false, false, false, false, false, none); },
          "/api/v1.0/studios/videos", list ({ "client_key", "product_info" }), {} },
        { "log in without user", [&] { buildRequestBody (endpoint::userLogin, {}, "123456", false, false, false, false, false, none); },
          "/api/user-login/v1.0", list ({ "client_key", "product_info" }), {} },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Empties the log so that the count of one below covers this row alone.
        fake->clearLog();
        // Despite its name, buildRequestBody also posts the request, so the body is checked as the
        // service received it.
        c.send();
        const auto seen = fake->requests();
        // An assertion that stops the test is needed because front() on an empty vector is
        // undefined. A failure here also skips the remaining rows.
        ASSERT_EQ (seen.size(), 1u);
        const auto& r = seen.front();
        EXPECT_EQ (r.method, "POST");
        EXPECT_EQ (r.path, juce::String (c.path) + "?client_name=vormel_orvante_library");
        EXPECT_EQ (r.header ("User-Agent"), "sollax_orvante");
        EXPECT_EQ (r.header ("Content-Type"), "application/json");
        EXPECT_EQ (r.header ("Accept-Encoding"), "gzip, deflate");

        // Checks the sections and their order together: one missing, added or moved section fails
        // the row.
        EXPECT_EQ (keysOf (r.body), c.keys);
        EXPECT_EQ (r.body["client_key"].toString(), FakeService::clientKey);
        EXPECT_EQ (keysOf (r.body["product_info"]), list ({ "product_name", "product_version" }));
        EXPECT_EQ (r.body["product_info"]["product_name"].toString(), "OrvanteLibrary");
        EXPECT_EQ (r.body["product_info"]["product_version"].toString(), "2.3.0");
        // For rows without a user the section is missing, which keysOf reads as an empty list. The
        // key check above has already ruled out an empty user_info object.
        EXPECT_EQ (keysOf (r.body["user_info"]), c.userKeys);
        if (c.userKeys.contains ("user_id"))
            EXPECT_EQ (r.body["user_info"]["user_id"].toString(), "a@b.c");
        if (c.userKeys.contains ("otp"))
            EXPECT_EQ (r.body["user_info"]["otp"].toString(), "123456");
        if (c.keys.contains ("device_info"))
            EXPECT_EQ (r.body["device_info"]["device_id"].toString(), makeDeviceId());
        if (c.keys.contains ("cred_info"))
            EXPECT_EQ (r.body["cred_info"]["type"].toString(), "otp");
        // The text check pins the spacing after the colon and that the value is an object. isInt
        // is false for a boolean, so "enable": true would fail.
        if (c.keys.contains ("user_hrtf_info_fetch"))
            EXPECT_TRUE (r.bodyText.contains ("\"user_hrtf_info_fetch\": {") && r.body["user_hrtf_info_fetch"]["enable"].isInt());
        if (c.keys.contains ("software_update_check"))
        {
            const auto s = r.body["software_update_check"];
            EXPECT_EQ (keysOf (s), list ({ "enable", "product_name", "product_version" }));
            // The type is checked apart from the value, because a boolean true would also convert
            // to 1 in the next comparison.
            EXPECT_TRUE (s["enable"].isInt());
            EXPECT_EQ ((int) s["enable"], 1);
        }
        if (c.keys.contains ("update_info"))
        {
            const auto u = r.body["update_info"];
            EXPECT_EQ (keysOf (u), list ({ "update", "params" }));
            EXPECT_TRUE (u["update"].isInt());
            EXPECT_EQ (keysOf (u["params"]), list ({ "resolution", "netcdf4_version" }));
            EXPECT_EQ (u["params"]["resolution"].toString(), "default");
            EXPECT_EQ (u["params"]["netcdf4_version"].toString(), "4.3.3.1");
        }
        // Each id must arrive under its own key, for example img_id "img-9" as current_img_id.
        if (c.keys.contains ("orvante_update_check"))
        {
            const auto o = r.body["orvante_update_check"];
            EXPECT_EQ (keysOf (o), list ({ "enable", "params" }));
            EXPECT_EQ (keysOf (o["params"]), list ({ "current_orvante_id", "current_hrtf_id", "current_img_id" }));
            EXPECT_EQ (o["params"]["current_orvante_id"].toString(), "orv-7");
            EXPECT_EQ (o["params"]["current_hrtf_id"].toString(), "hrtf-3");
            EXPECT_EQ (o["params"]["current_img_id"].toString(), "img-9");
        }
        // The framework's multi-line form, integers not booleans.
        EXPECT_TRUE (r.bodyText.containsChar ('\n'));
        // This searches the whole text, values included, so no user, PIN or id used in the table
        // may contain the letters "true".
        EXPECT_FALSE (r.bodyText.contains ("true"));
    }
}

TEST_F (ProtocolTest, ResourcesBodyIsOneLineWithoutBlanksAndEveryValueAText)
{
    answerEverything();
    // makeResourcesBody only makes the text; unlike buildRequestBody it leaves the sending to
    // postServiceRequest.
    postServiceRequest (endpoint::resources, makeResourcesBody ("a@b.c", "12"));
    const auto seen = fake->requestsTo ("/api/v1.0/resources");
    ASSERT_EQ (seen.size(), 1u);
    // Comparing the raw text pins what a parsed comparison would miss: no blanks, the key order,
    // and the version sent as "12" in quotes, not as a number. makeDeviceId must give the same id
    // here as it did while the body was made.
    EXPECT_EQ (seen[0].bodyText,
               juce::String ("{\"client_key\":\"") + FakeService::clientKey
                   + "\",\"product_info\":{\"product_name\":\"OrvanteLibrary\",\"product_version\":\"2.3.0\"},"
                     "\"device_info\":{\"device_id\":\"" + makeDeviceId() + "\"},"
                     "\"user_info\":{\"user_id\":\"a@b.c\",\"user_language\":\"en\"},"
                     "\"resource_info\":{\"static_file_info\":{\"current_version\":{\"headphones\":\"12\"}}}}");
}

TEST_F (ProtocolTest, EveryKindOfReplyIsReadAsTheProtocolSays)
{
    // A null reply marks a row whose script is too large to write out and is built in the loop. A
    // status and returnCode of -1 stand for a reply with no usable fields.
    struct Case
    {
        const char* name;
        const char* reply;
        int status, returnCode;
        const char* execId;
        const char* message;
    };
    // A status_code in the body wins over the HTTP status: HTTP 500 with status_code 403 reads as
    // 403. Without one the HTTP status is used, so a bare 404 reads as 404. An object without
    // return_code gives 0, while anything that is not a readable object gives -1 for both, even
    // under HTTP 200.
    const Case cases[] {
        { "object with its own status", R"({"status": 200, "json": {"status_code": 200, "return_code": 3, "exec_id": "e1", "message": "ok"}})", 200, 3, "e1", "ok" },
        { "HTTP 404 without status_code", R"({"status": 404, "json": {"message": "x"}})", 404, 0, "", "x" },
        { "HTTP 401 without status_code", R"({"status": 401, "json": {}})", 401, 0, "", "" },
        { "body status wins over HTTP", R"({"status": 500, "json": {"status_code": 403, "return_code": 1}})", 403, 1, "", "" },
        { "each error status", R"({"status": 400, "json": {"status_code": 400, "exec_id": "s9"}})", 400, 0, "s9", "" },
        { "gzip", R"({"gzip": true, "json": {"status_code": 200, "message": "zipped"}})", 200, 0, "", "zipped" },
        { "chunked", R"({"chunked": true, "json": {"status_code": 200, "message": "chunks"}})", 200, 0, "", "chunks" },
        { "a list", R"({"json": [1, 2, 3]})", -1, -1, "", "" },
        { "an HTML page", R"({"headers": {"Content-Type": "text/html"}, "body": "<html><body>Bad gateway</body></html>"})", -1, -1, "", "" },
        { "an empty body", R"({"body": ""})", -1, -1, "", "" },
        { "a number", R"({"body": "42"})", -1, -1, "", "" },
        { "not UTF-8", R"({"body_b64": "/w=="})", -1, -1, "", "" },
        { "nesting too deep to parse safely", nullptr, -1, -1, "", "" },
        { "a dropped connection", R"({"drop": true})", -1, -1, "", "" },
        { "a reply cut short", R"({"truncate": 5, "json": {"status_code": 200, "message": "long enough"}})", -1, -1, "", "" },
        { "a reply over the size cap", nullptr, -1, -1, "", "" },
        { "a compressed reply that expands over the size cap", nullptr, -1, -1, "", "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        juce::String reply = c.reply != nullptr ? juce::String (c.reply) : juce::String();
        // Rows are picked out by their names here and below, so renaming one of them leaves its
        // reply empty and the script broken. The 100000 brackets sit inside a JSON string, so the
        // script itself stays shallow and only the body sent is deep.
        if (juce::String (c.name).startsWith ("nesting"))
            reply = "{\"body\": \"" + juce::String::repeatedString ("[", 100000) + "\"}";
        // The message alone is 5 MiB, which must stay above the client's cap for both rows to
        // hold. A run of one letter compresses to a tiny part of that, so the gzip row passes only
        // if the cap is applied to the expanded size as well.
        if (juce::String (c.name).endsWith ("size cap"))
            reply = juce::String (juce::String (c.name).contains ("compressed") ? "{\"gzip\": true, " : "{")
                    + "\"json\": {\"status_code\": 200, \"message\": \"" + juce::String::repeatedString ("x", 5 * 1024 * 1024) + "\"}}";
        fake->script ("{\"/api/status-check/v1.0\": " + reply + "}");

        const auto f = postStatus();
        EXPECT_EQ (f.status, c.status);
        EXPECT_EQ (f.returnCode, c.returnCode);
        EXPECT_EQ (f.execId, c.execId);
        EXPECT_EQ (f.message, c.message);
    }
    expectWellFormedRequests = false; // the bodies here are not the protocol's
}

TEST_F (ProtocolTest, FiveRedirectsAreFollowedAndASixthGivesNoReply)
{
    // A list of replies is used up one request at a time: the first postStatus gets the five
    // redirects, the second gets the six.
    fake->script (R"({"/api/status-check/v1.0": [
        {"redirects": 5, "json": {"status_code": 200, "message": "after five"}},
        {"redirects": 6, "json": {"status_code": 200, "message": "after six"}}]})");
    const auto five = postStatus();
    EXPECT_EQ (five.status, 200);
    EXPECT_EQ (five.message, "after five");
    // The POST and its body survive the redirects.
    EXPECT_EQ (fake->requestsTo ("/__hop/").size(), 5u);
    EXPECT_EQ (fake->requestsTo ("/__hop/").back().method, "POST");

    const auto six = postStatus();
    EXPECT_EQ (six.status, -1);
    EXPECT_EQ (six.returnCode, -1);
    // The log is not cleared between the two requests, so the count is 5 hops from the first plus
    // 5 from the second.
    EXPECT_EQ (fake->requestsTo ("/__hop/").size(), 10u); // the sixth redirect is not followed
    expectWellFormedRequests = false;
}

TEST_F (ProtocolTest, AStalledServiceGivesNoReplyWithinTheTimeOut)
{
    // The time-out is in milliseconds, the stall in the script in seconds: 0.8 s against 20 s.
    setRequestTimeout (800);
    fake->script (R"({"/api/status-check/v1.0": {"stall": 20, "json": {"status_code": 200}}})");
    const auto start = juce::Time::getMillisecondCounterHiRes();
    const auto f = postStatus();
    const auto elapsed = juce::Time::getMillisecondCounterHiRes() - start;
    EXPECT_EQ (f.status, -1);
    EXPECT_EQ (f.returnCode, -1);
    // The lower bound shows that the client really waited, since a connection that failed at once
    // would also give -1. It lies 100 ms under the time-out to leave room for timer differences.
    EXPECT_GE (elapsed, 700.0);
    EXPECT_LT (elapsed, 10000.0) << "given up long before the service's answer (20 s)";
    expectWellFormedRequests = false;
}

TEST_F (ProtocolTest, AnAbandonedRequestStopsAtOnce)
{
    // Only the abandon can end the request early: the service holds its answer for 30 s and the time-out
    // is longer still.
    setRequestTimeout (60000);
    fake->script (R"({"/api/status-check/v1.0": {"stall": 30, "json": {"status_code": 200}}})");
    std::atomic<bool> cancel { false };
    double cancelledAt = 0.0;
    // Runs beside the blocking post below and sets the flag only once the fake has logged the
    // request, so the abandon hits a request in progress and not one yet to start.
    std::thread canceller ([&] {
        // Once the service has the request and holds its answer.
        testsupport::sleepUntil ([&] { return ! fake->requests().empty(); });
        // Must come before the flag is set. Taken afterwards, the time could be later than the
        // return it is compared with.
        cancelledAt = juce::Time::getMillisecondCounterHiRes();
        cancel = true;
    });
    // Blocks this thread until the flag stops it, so the flag has to be set from the other one.
    const auto reply = postServiceRequest (endpoint::statusCheck, "{}", &cancel);
    const auto returnedAt = juce::Time::getMillisecondCounterHiRes();
    // The join must come before cancelledAt is read, as it is a plain double written by the other
    // thread. It also ends that thread before the locals it refers to go away, and destroying a
    // thread still joinable would end the program.
    canceller.join();
    EXPECT_TRUE (reply.isVoid());
    EXPECT_LT (returnedAt - cancelledAt, 15000.0) << "stopped long before the service's answer";
    expectWellFormedRequests = false;
}

TEST_F (ProtocolTest, OnlyHttpsIsSpokenAndOtherSchemesAreRefused)
{
    // The login reply redirects to a plain http address on another port, for the second part of
    // the test.
    fake->script (R"({"/api/status-check/v1.0": {"json": {"status_code": 200}},
                      "/api/user-login/v1.0": {"location": "http://127.0.0.1:1/api/user-login/v1.0", "json": {}}})");

    // A plain-web base address is upgraded: the fake speaks only TLS, so this can only work over it.
    setBaseUrl ("http://127.0.0.1:" + juce::String (fake->port()) + "/api");
    EXPECT_EQ (postStatus().status, 200);

    // A redirect to plain web is not followed.
    setBaseUrl (fake->baseUrl());
    // Drops the status request from the log so that the count below covers the login alone.
    fake->clearLog();
    EXPECT_EQ (readReplyFields (postServiceRequest (endpoint::userLogin, "{}")).status, -1);
    // The one logged request shows that the login reached the fake, so the -1 above belongs to the
    // redirect and not to a failed first connection.
    EXPECT_EQ (fake->requests().size(), 1u);

    // Other schemes are never opened.
    for (const char* base : { "file:///etc", "ftp://127.0.0.1:1/api", "127.0.0.1/api" })
    {
        SCOPED_TRACE (base);
        setBaseUrl (base);
        // The last base has no scheme at all. It is refused like the others instead of being
        // completed to https.
        EXPECT_EQ (postStatus().status, -1);
    }
    // secureUrl gives an empty text for a scheme it refuses, rewrites http to https and leaves
    // https as it is.
    EXPECT_TRUE (kestrane::transport::secureUrl ("file:///etc/passwd").isEmpty());
    EXPECT_EQ (kestrane::transport::secureUrl ("http://h/x"), "https://h/x");
    EXPECT_EQ (kestrane::transport::secureUrl ("https://h/x"), "https://h/x");

    // A server whose certificate the client does not trust gets no request.
    setBaseUrl (fake->baseUrl());
    // Default settings replace those under which the fake's certificate was accepted, so this part
    // has to come last: later requests to the fake would fail too.
    kestrane::transport::TransportSettings::replace ({});
    fake->clearLog();
    EXPECT_EQ (postStatus().status, -1);
    pumpUntil ([&] { return ! fake->requests().empty(); }); // the fake notes the failed handshake after the client
    const auto seen = fake->requests();
    ASSERT_EQ (seen.size(), 1u);
    // The single log entry is the failed handshake itself, not a request that got through.
    EXPECT_TRUE (seen[0].tlsFailure);
    expectWellFormedRequests = false;
}

TEST_F (ProtocolTest, WithoutAServiceAddressNothingIsSent)
{
    // With a 200 ready at every endpoint, a request that did go out would be answered and logged,
    // not lost.
    answerEverything();
    setBaseUrl ({});
    const auto f = readReplyFields (buildRequestBody (endpoint::userLogin, "a@b.c", "1", false, false, false, false, false, {}));
    EXPECT_EQ (f.status, -1);
    EXPECT_EQ (f.returnCode, -1);
    // Something that must not happen cannot be waited for, so a stray request gets 100 ms to reach
    // the log before it is checked.
    juce::Thread::sleep (100);
    EXPECT_TRUE (fake->requests().empty());
}

TEST (ServiceErrorText, NamesTheStatusTheSupportAddressAndTheSupportId)
{
    // The settings are shared by the whole process, so a copy is kept and put back at the end. The
    // checks are EXPECTs, which let the test run on to that line after a failure.
    const auto saved = tavrel::Settings::current();
    auto s = saved;
    s.supportAddress = "help@vormel.example";
    tavrel::Settings::replace (s);
    EXPECT_EQ (serviceErrorText (400, "abc"), "Invalid request. Please contact support at help@vormel.example. Your support ID is : abc");
    // Only the 401 text has a line break before the support ID, and it keeps the blank in front of
    // it.
    EXPECT_EQ (serviceErrorText (401, "abc"), "User authentication error. Please contact support at help@vormel.example. \nYour support ID is : abc");
    EXPECT_EQ (serviceErrorText (403, "abc"), "Unauthorized product. Please contact support at help@vormel.example. Your support ID is : abc");
    EXPECT_EQ (serviceErrorText (500, "abc"), "Internal server error. Please contact support at help@vormel.example. Your support ID is : abc");
    // Other statuses have no text, including the -1 that stands for no usable reply.
    for (int status : { 200, 404, -1, 0 })
        EXPECT_TRUE (serviceErrorText (status, "abc").isEmpty()) << status;
    tavrel::Settings::replace (saved);
}

TEST (HelpUrl, CarriesTheProductAndEscapesTheUserValues)
{
    auto settings = tavrel::Settings::fromBuild();
    settings.helpUrl = "https://help.example/page";
    tavrel::Settings::replace (settings);

    // The product is named Tavrel here, not OrvanteLibrary as in the request bodies. The @ in the
    // user's address becomes %40.
    EXPECT_EQ (buildHelpUrl ("a@b.c", "h1"),
               "https://help.example/page?product_name=Tavrel&product_version=2.3.0&client_name=vormel_orvante_library"
               "&user_id=a%40b.c&hrtf_id=h1");

    // A value holding separators cannot add or change parameters.
    const juce::URL url (buildHelpUrl ("x&user_id=evil#frag", "a b&c=d"));
    const auto names = url.getParameterNames();
    EXPECT_EQ (names.size(), 5);
    EXPECT_EQ (url.getParameterValues()[names.indexOf ("user_id")], "x&user_id=evil#frag");
    EXPECT_EQ (url.getParameterValues()[names.indexOf ("hrtf_id")], "a b&c=d");
    tavrel::Settings::replace (tavrel::Settings::fromBuild());
}

TEST (ServiceReplyParsing, EachBodyIsReadOrRefusedCleanly)
{
    auto repeated = [] (const std::string& piece, int times) {
        std::string s;
        for (int i = 0; i < times; ++i)
            s += piece;
        return s;
    };
    // Put after a quote, these brackets catch a scan that misjudges where a text ends. In ['"',[[[
    // a scan that knew only double quotes would take the brackets for text and miss the depth.
    // After a sign the parser takes any character as a digit, so in [-], the closing bracket is
    // swallowed and each repeat opens one more level.
    const std::string deep (200000, '[');
    // The outer object counts as a level, so maxReplyNesting - 1 lists reach the limit exactly.
    // The 201 differs from the HTTP status of 200, which proves that the body was read.
    const auto nested = [&] (int lists) {
        return "{\"status_code\":201,\"x\":" + std::string ((size_t) lists, '[') + std::string ((size_t) lists, ']') + "}";
    };
    // Kept apart from -1, which the row "a list" expects: that reply parses but is not an object.
    constexpr int refused = -2; // no usable reply: the parser gives an empty value

    struct Case
    {
        const char* name;
        std::string body;
        int httpStatus, status, returnCode;
        const char* message;
    };
    // A code counts only if it is a whole number that fits a 32-bit int. Otherwise status falls
    // back to the HTTP status and returnCode to 0: 200.5 under HTTP 500 gives 500, while 403.0
    // gives 403 and 2147483648 as return_code gives 0. Texts, flags and null are not converted. An
    // integer past 9223372036854775807 anywhere refuses the whole reply, even beside a valid
    // status_code.
    const std::vector<Case> cases {
        { "single-quoted text before deep nesting", "['\"'," + deep, 200, refused, refused, "" },
        { "double-quoted text before deep nesting", "[\"'\"," + deep, 200, refused, refused, "" },
        { "a sign that takes a quote for a digit before deep nesting", "[-\"," + deep, 200, refused, refused, "" },
        { "signs that take brackets for digits", repeated ("[-],", 100000), 200, refused, refused, "" },
        { "nesting at the limit", nested (protocol::maxReplyNesting - 1), 200, 201, 0, "" },
        { "nesting one past the limit", nested (protocol::maxReplyNesting), 200, refused, refused, "" },
        { "the largest integer the parser holds", R"({"n":9223372036854775807,"return_code":4})", 200, 200, 4, "" },
        { "one past it", R"({"n":9223372036854775808})", 200, refused, refused, "" },
        { "a 20-digit integer", R"({"status_code":200,"n":12345678901234567890})", 200, refused, refused, "" },
        { "20 digits before a fraction", R"([123456789012345678901.5])", 200, refused, refused, "" },
        { "an exponent too long for the number reader", R"({"n":1e99999999999})", 200, refused, refused, "" },
        { "codes far out of range", R"({"status_code":1e300,"return_code":-1e300})", 404, 404, 0, "" },
        { "fractional codes", R"({"status_code":200.5,"return_code":2.5})", 500, 500, 0, "" },
        { "whole codes written as decimals", R"({"status_code":403.0,"return_code":1e0})", 200, 403, 1, "" },
        { "codes as texts", R"({"status_code":"403","return_code":"1"})", 200, 200, 0, "" },
        { "codes as flags", R"({"status_code":true,"return_code":true})", 401, 401, 0, "" },
        { "null codes", R"({"status_code":null,"return_code":null})", 200, 200, 0, "" },
        { "codes beyond 32 bits", R"({"status_code":123456789012,"return_code":2147483648})", 200, 200, 0, "" },
        { "the 32-bit extremes", R"({"status_code":-2147483648,"return_code":2147483647})", 200,
          std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), "" },
        { "single-quoted texts", R"({"return_code":3,"message":'it\'s "fine"'})", 200, 200, 3, "it's \"fine\"" },
        { "not UTF-8", "{\"message\":\"\xff\"}", 200, refused, refused, "" },
        { "a list", "[1, 2, 3]", 200, -1, -1, "" },
        { "plain text", "Bad gateway", 502, refused, refused, "" },
        { "blanks only", " \r\n", 200, refused, refused, "" },
        { "an empty body", "", 200, refused, refused, "" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto reply = parseServiceReply (c.body.data(), c.body.size(), c.httpStatus);
        if (c.status == refused)
        {
            EXPECT_TRUE (reply.isVoid());
            // The fields of an empty value read -1, not the marker -2, so the checks below do not
            // apply to refused rows.
            continue;
        }
        const auto f = readReplyFields (reply);
        EXPECT_EQ (f.status, c.status);
        EXPECT_EQ (f.returnCode, c.returnCode);
        EXPECT_EQ (f.message, juce::String (c.message));
    }
}

TEST (ServiceReplyParsing, TheScanFailsExactlyWhereTheFrameworksParserFails)
{
    // Texts the parser reads safely, accepted or not: the scan must give the same verdict.
    for (const char* text : { "", " \t", "{}", "[]", "[1,]", "{\"a\":1,}", "[1 2]", "{'a':1}", "{\"\":1}",
                              "[\"\\u00zz\"]", "[\"\\u0000\"]", "[\"\\u00e9\"]", "[\"a\\qb\"]", "['a\"b']", "[\"a'b\"]",
                              "[\"open", "[1,", "{\"a\"", "{\"a\":", "{\"a\":1 \"b\":2}", "[tru]", "[null,true,false]",
                              "[1e]", "[1.e5]", "[.5]", "[- 5]", "[01]", "[1.2.3]", "[1e+]", "[1E-3,2e+2]", "[1x]", "x",
                              "[1]] trailing [[[", "{\"a\" : [ {\"b\":'c'} ] }", "[\n\r1\t]", "['\\'']" })
    {
        // This overload reports success apart from the value. The one that returns only the value
        // gives an empty one on failure, which looks the same as a parsed null. Each text in the
        // list really goes to the parser, so a new one must be one it can read without leaving the
        // text.
        juce::var parsed;
        EXPECT_EQ (isReplyTextSafeToParse (text, protocol::maxReplyNesting), juce::JSON::parse (text, parsed).wasOk())
            << text;
    }

    // A sign must be followed by a digit: the parser takes any character after it as one, and reads
    // past the end of the text when there is none.
    for (const char* text : { "[-", "[- ", "[-]", "[-x]", "{\"a\":-}" })
        EXPECT_FALSE (isReplyTextSafeToParse (text, protocol::maxReplyNesting)) << text;
}
