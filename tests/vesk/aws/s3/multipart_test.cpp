// The multipart upload requests against scripted answers: what goes out, how answers are read,
// and what a malformed answer does.
#include "vesk/aws/s3/multipart.h"

#include <gtest/gtest.h>

#include <functional>

#include "vesk/aws/s3/errors.h"
#include "vesk/aws/s3/s3_test_fixture.h"
#include "vesk/aws/s3/sigv2.h"
#include "vesk/errors.h"
#include "vesk/tempf/mem_file.h"

namespace vesk::aws::s3 {
namespace {

using testing::error_answer;
using testing::FakeResponse;
using testing::xml_answer;

// Runs the multipart upload calls against queued answers, then checks both the parsed results and
// the requests that went out. A test queues its answers in script_ in the order the calls will use
// them, makes the calls, and reads sent() by index. Adding a call or an answer in the middle
// therefore shifts the indices after it. The helpers build well-formed success documents, while
// broken or partial answers are spelled out in the tests that need them.
constexpr const char* kXmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// The id goes in without XML escaping, so it must hold no markup. An empty id still gives a
// well-formed document with an empty UploadId element, which the table of malformed answers uses.
std::string initiated(const std::string& id) {
  return std::string(kXmlHead) +
         "<InitiateMultipartUploadResult><Bucket>b</Bucket><Key>k</Key><UploadId>" + id +
         "</UploadId></InitiateMultipartUploadResult>";
}

std::string completed() {
  return std::string(kXmlHead) +
         "<CompleteMultipartUploadResult><Key>k</Key><ETag>\"x-2\"</ETag>"
         "</CompleteMultipartUploadResult>";
}

class Multipart : public testing::S3RequestTest {
 protected:
  Bucket& bucket_ = testing::fresh_bucket("Multipart");
  // The rest must already be URL-encoded and carry its query string, since it is joined on
  // unchanged. Taking the name from the bucket keeps the expectations right for whatever name
  // fresh_bucket gives.
  std::string path(const std::string& rest) const { return "/" + bucket_.name() + "/" + rest; }
};

TEST_F(Multipart, EachRequestAddressesItsSubresource) {
  // One answer per call below, in the same order. The part's tag travels in the etag header and
  // not in a body, and the abort is answered by a bare 204.
  script_.answer(xml_answer(200, initiated("ID~1")));
  script_.answer(std::make_unique<FakeResponse>(200, "", http::Headers{{"etag", "\"abc\""}}));
  script_.answer(xml_answer(200, completed()));
  script_.answer(std::make_unique<FakeResponse>(204));

  EXPECT_EQ(initiate_multipart(bucket_, "big file", {{"x-amz-meta-stream-format", "bnvk-v2"}}),
            "ID~1");
  auto body = tempf::mem_file(tempf::kDefaultMemLimit, std::string("0123456789"));
  // The result combines the part number passed in, the etag header without its quotes, and the
  // number of bytes sent, here 10.
  EXPECT_EQ(upload_part(bucket_, "big file", "ID~1", 2, *body), (UploadedPart{2, "abc", 10}));
  complete_multipart(bucket_, "big file", "ID~1", {{1, "e1", 5}, {2, "abc", 10}});
  abort_multipart(bucket_, "big file", "ID~1");

  ASSERT_EQ(sent().size(), 4u);
  EXPECT_EQ(sent()[0].method, "POST");
  EXPECT_EQ(sent()[0].url, path("big%20file?uploads"));
  EXPECT_EQ(sent()[0].headers.at("x-amz-meta-stream-format"), "bnvk-v2");
  EXPECT_EQ(sent()[1].method, "PUT");
  EXPECT_EQ(sent()[1].url, path("big%20file?partNumber=2&uploadId=ID~1"));
  // The digest belongs to exactly these ten bytes, so a change to the body needs a new value here.
  EXPECT_EQ(sent()[1].headers.at("content-md5"), "eB5eJF1ptWaXm4bijSPyxw==");
  EXPECT_EQ(sent()[1].body, "0123456789");
  EXPECT_EQ(sent()[2].method, "POST");
  EXPECT_EQ(sent()[2].url, path("big%20file?uploadId=ID~1"));
  // This compares against the document builder itself and so proves just that its output is what
  // gets sent. The exact text is pinned in CompletionDocumentListsPartsWithQuotedTags.
  EXPECT_EQ(sent()[2].body, complete_multipart_document({{1, "e1", 5}, {2, "abc", 10}}));
  EXPECT_EQ(sent()[3].method, "DELETE");
  EXPECT_EQ(sent()[3].url, path("big%20file?uploadId=ID~1"));
}

TEST_F(Multipart, TheOlderSignatureSignsSubresourcesOnly) {
  struct Case {
    const char* path;
    const char* resource;  // the last line of the string to sign
  };
  // Parameters that name a subresource (uploads, partNumber, uploadId) stay in the signed
  // resource; those that merely steer a listing (part-number-marker, prefix, key-marker) drop out.
  // So "/b/k?uploadId=X&part-number-marker=2" is signed as "/b/k?uploadId=X".
  const Case cases[] = {
      {"/b/k?uploads", "/b/k?uploads"},
      {"/b/k?partNumber=3&uploadId=X", "/b/k?partNumber=3&uploadId=X"},
      {"/b/k?uploadId=X&part-number-marker=2", "/b/k?uploadId=X"},
      {"/b/?uploads&prefix=a%20b&key-marker=k", "/b/?uploads"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string text = sigv2::canonical_string("GET", c.path, {{"date", "D"}});
    EXPECT_EQ(text.substr(text.rfind('\n') + 1), c.resource);
  }
}

// Tags are held without quotes and get them back here. The size does not enter the document, so a
// part whose size is unknown (-1) can still be completed.
TEST_F(Multipart, CompletionDocumentListsPartsWithQuotedTags) {
  EXPECT_EQ(complete_multipart_document({{1, "e1", 5}, {2, "e2", -1}}),
            "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
            "<CompleteMultipartUpload xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">"
            "<Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag></Part>"
            "<Part><PartNumber>2</PartNumber><ETag>\"e2\"</ETag></Part>"
            "</CompleteMultipartUpload>");
}

TEST_F(Multipart, ListingsFollowTheirMarkers) {
  script_.answer(xml_answer(
      200, std::string(kXmlHead) +
               "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated>"
               "<NextKeyMarker>a/1</NextKeyMarker><NextUploadIdMarker>U1</NextUploadIdMarker>"
               "<Upload><Key>a/1</Key><UploadId>U1</UploadId>"
               "<Initiated>2010-11-10T20:48:33.000Z</Initiated></Upload>"
               "</ListMultipartUploadsResult>"));
  // The last page's entry has no Initiated element and is accepted all the same; just the key and
  // the id are given.
  script_.answer(xml_answer(200, std::string(kXmlHead) +
                                     "<ListMultipartUploadsResult><IsTruncated>false</IsTruncated>"
                                     "<Upload><Key>a/2</Key><UploadId>U2</UploadId></Upload>"
                                     "</ListMultipartUploadsResult>"));
  std::vector<PendingMultipart> uploads = list_multipart_uploads(bucket_, "a/");
  ASSERT_EQ(uploads.size(), 2u);
  EXPECT_EQ(uploads[0].key, "a/1");
  EXPECT_EQ(uploads[0].upload_id, "U1");
  EXPECT_EQ(uploads[0].initiated, "2010-11-10T20:48:33.000Z");
  EXPECT_EQ(uploads[1].upload_id, "U2");
  EXPECT_EQ(sent()[0].url, path("?uploads&prefix=a/"));
  // Both markers of the first page go back, because one key can have several uploads pending and
  // the key alone would not say where to go on.
  EXPECT_EQ(sent()[1].url, path("?uploads&prefix=a/&key-marker=a/1&upload-id-marker=U1"));

  script_.answer(
      xml_answer(200, std::string(kXmlHead) +
                          "<ListPartsResult><IsTruncated>true</IsTruncated>"
                          "<NextPartNumberMarker>1</NextPartNumberMarker>"
                          "<Part><PartNumber>1</PartNumber><ETag>\"e1\"</ETag><Size>5</Size></Part>"
                          "</ListPartsResult>"));
  // This part has an unquoted tag and no Size: the tag is taken as it stands and the size becomes
  // -1.
  script_.answer(xml_answer(200, std::string(kXmlHead) +
                                     "<ListPartsResult><IsTruncated>false</IsTruncated>"
                                     "<Part><PartNumber>2</PartNumber><ETag>e2</ETag></Part>"
                                     "</ListPartsResult>"));
  EXPECT_EQ(list_parts(bucket_, "k", "U1"),
            (std::vector<UploadedPart>{{1, "e1", 5}, {2, "e2", -1}}));
  // The two upload listings above took indices 0 and 1, so the part listings start at 2.
  EXPECT_EQ(sent()[2].url, path("k?uploadId=U1"));
  EXPECT_EQ(sent()[3].url, path("k?uploadId=U1&part-number-marker=1"));
}

TEST_F(Multipart, MalformedAnswersAreClearErrors) {
  struct Case {
    const char* what;
    std::string answer;
    std::function<void(Bucket&)> call;
    // Matched as a substring of the error's message, so the error may say more around it.
    const char* message;
  };
  auto initiate = [](Bucket& b) { initiate_multipart(b, "k"); };
  auto complete = [](Bucket& b) { complete_multipart(b, "k", "U", {{1, "e", 1}}); };
  auto uploads = [](Bucket& b) { list_multipart_uploads(b, "k"); };
  auto parts = [](Bucket& b) { list_parts(b, "k", "U"); };
  const Case cases[] = {
      {"initiate, not XML", "<InitiateMultipartUploadResult><UploadId>", initiate,
       "The answer to starting a multipart upload of 'k' is not a readable document"},
      {"initiate, no id", initiated(""), initiate,
       "The answer to starting a multipart upload of 'k' has no UploadId"},
      {"complete, not XML", "<CompleteMultipartUploadResult", complete,
       "The answer to completing a multipart upload of 'k' is not a readable document"},
      {"complete, another document", "<Other/>", complete,
       "The answer to completing a multipart upload of 'k' is a Other document"},
      {"uploads, not XML", "<<>>", uploads,
       "The answer to listing the uploads of 'k' is not a readable document"},
      {"uploads, entry without id",
       "<ListMultipartUploadsResult><Upload><Key>k</Key></Upload></ListMultipartUploadsResult>",
       uploads, "The answer to listing the uploads of 'k' has no UploadId"},
      {"uploads, truncated without marker",
       "<ListMultipartUploadsResult><IsTruncated>true</IsTruncated></ListMultipartUploadsResult>",
       uploads, "A truncated answer to listing the uploads of 'k' names no next marker"},
      {"parts, not XML", "", parts,
       "The answer to listing the parts of 'k' is not a readable document"},
      {"parts, bad number",
       "<ListPartsResult><Part><PartNumber>0</PartNumber><ETag>e</ETag></Part></ListPartsResult>",
       parts, "The answer to listing the parts of 'k' names an invalid part '0'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case queues one answer and its call must use it up. An answer left over would be handed
    // to the next case.
    script_.answer(xml_answer(200, c.answer));
    try {
      c.call(bucket_);
      // ADD_FAILURE records the failure without throwing, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ValueError& e) {
      EXPECT_NE(e.message().find(c.message), std::string::npos) << e.message();
    }
  }
}

TEST_F(Multipart, AnErrorDocumentInACompletionsSuccessIsAnError) {
  // A final error is raised at once; an internal error is retried like any other.
  script_.answer(xml_answer(
      200, std::string(kXmlHead) + "<Error><Code>InvalidPart</Code><Message>m</Message></Error>"));
  try {
    complete_multipart(bucket_, "k", "U", {{1, "e", 1}});
    ADD_FAILURE() << "no error";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.title(), "InvalidPart");
    // The status stays that of the HTTP answer, 200, although the body turned it into an error.
    // Code that judges by status alone would take this upload for completed.
    EXPECT_EQ(e.status(), 200);
  }
  EXPECT_EQ(sent().size(), 1u);

  script_.answer(xml_answer(
      200,
      std::string(kXmlHead) + "<Error><Code>InternalError</Code><Message>m</Message></Error>"));
  script_.answer(xml_answer(200, completed()));
  complete_multipart(bucket_, "k", "U", {{1, "e", 1}});
  // One request from the first completion plus two attempts of the second make three, so indices 1
  // and 2 are the attempt and its repeat.
  ASSERT_EQ(sent().size(), 3u);
  EXPECT_EQ(sent()[2].body, sent()[1].body) << "the same document again";
}

TEST_F(Multipart, APartWithoutATagOrNumberIsRefused) {
  auto body = tempf::mem_file(tempf::kDefaultMemLimit, std::string("x"));
  EXPECT_THROW(upload_part(bucket_, "k", "U", 0, *body), ValueError);
  EXPECT_THROW(upload_part(bucket_, "k", "U", kMaxParts + 1, *body), ValueError);
  // Numbers outside 1 to kMaxParts are turned down before anything is sent, which is why no answer
  // is queued until the next line.
  EXPECT_TRUE(sent().empty());
  // A 200 without an etag header: the part was sent, but without its tag it could not be listed in
  // the completion document, so the call fails.
  script_.answer(std::make_unique<FakeResponse>(200));
  EXPECT_THROW(upload_part(bucket_, "k", "U", 1, *body), ValueError);
}

TEST_F(Multipart, ServiceErrorsPassThrough) {
  // The service's own error code reaches the caller as the title of an S3ServiceError, not
  // reworded as a ValueError like the malformed answers above.
  script_.answer(error_answer(404, "NoSuchUpload"));
  try {
    list_parts(bucket_, "k", "U");
    ADD_FAILURE() << "no error";
  } catch (const S3ServiceError& e) {
    EXPECT_EQ(e.title(), "NoSuchUpload");
  }
}

}  // namespace
}  // namespace vesk::aws::s3
