// The credential store on the sandbox's gnome-keyring.
#include <gtest/gtest.h>

#include <libsecret/secret.h>

#include <string>

#include "credential_store.hpp"
#include "shared_record.hpp"

namespace ss = talvo::shared_signin;
using std::string;

namespace {

const string kRefresh1 = "rt1-0123456789abcdef";
const string kRefresh2 = "rt2-0123456789abcdef";

}  // namespace

TEST(CredentialStore, StoreReadDeleteTwice) {
  ss::StoreEntry entry;
  entry.account = "sbtest-cycle";
  // The result has two layers: the outer one tells whether the store could be read, the inner one
  // whether it held a valid record. A missing entry is thus a success with nothing inside.
  auto none = ss::read_record(entry);
  ASSERT_TRUE(none) << none.error();
  EXPECT_FALSE(*none);

  // The second round shows that an entry can be stored again after its deletion; the changed times
  // keep its records distinct from those of the first.
  for (int round = 0; round < 2; ++round) {
    const ss::SharedRecord first{1, "u1", kRefresh1, 100 + round}, second{1, "u2", kRefresh2, 200 + round};
    ASSERT_TRUE(ss::store_record(entry, first));
    auto got = ss::read_record(entry);
    ASSERT_TRUE(got && *got) << round;
    EXPECT_EQ(**got, first);
    ASSERT_TRUE(ss::store_record(entry, second));  // replaces, never adds a second entry
    got = ss::read_record(entry);
    ASSERT_TRUE(got && *got);
    EXPECT_EQ(**got, second);
    // Compares the raw stored text. A missing secret becomes "" and fails the comparison.
    EXPECT_EQ(ss::read_secret(entry).value().value_or(""), ss::record_text(second));
    EXPECT_TRUE(ss::delete_record(entry));
    EXPECT_TRUE(ss::delete_record(entry)) << "deleting a missing entry succeeds";
    got = ss::read_record(entry);
    ASSERT_TRUE(got);
    EXPECT_FALSE(*got);
  }
}

TEST(CredentialStore, EntriesAreSeparate) {
  // a and b differ only in account, a and other_service only in service, so the test fails if a
  // lookup ignores either attribute.
  ss::StoreEntry a, b, other_service;
  a.account = "sbtest-a";
  b.account = "sbtest-b";
  other_service.service = "sbtest.other";
  other_service.account = "sbtest-a";
  ASSERT_TRUE(ss::store_record(a, {1, "ua", kRefresh1, 1}));
  EXPECT_FALSE(ss::read_record(b).value());
  EXPECT_FALSE(ss::read_record(other_service).value());
  EXPECT_TRUE(ss::delete_record(b));
  EXPECT_TRUE(ss::read_record(a).value()) << "deleting another entry left this one";
  EXPECT_TRUE(ss::delete_record(a));
}

TEST(CredentialStore, OneEntryWhateverSchemaWroteIt) {
  // Another program's entry for the same service and account, under a schema of its own.
  static const SecretSchema other = {
      "org.example.OtherShell", SECRET_SCHEMA_NONE,
      {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING}, {"account", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, {}}},
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  ss::StoreEntry entry;
  entry.account = "sbtest-schema";
  const ss::SharedRecord theirs{1, "theirs", kRefresh1, 1}, ours{1, "ours", kRefresh2, 2};
  // Attributes are passed as name and value pairs, and the final nullptr ends the list.
  ASSERT_TRUE(secret_password_store_sync(&other, SECRET_COLLECTION_DEFAULT, "other", ss::record_text(theirs).c_str(),
                                         nullptr, nullptr, "service", entry.service.c_str(), "account",
                                         entry.account.c_str(), nullptr));
  auto found = ss::read_record(entry);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, theirs);

  // read_record finds entries of either schema, so if the foreign one stayed beside the new one, a
  // later read could return the wrong record.
  ASSERT_TRUE(ss::store_record(entry, ours));
  // SECRET_SCHEMA_NONE makes the search match the schema name too, so it counts only entries
  // written under the other schema and not the one just stored.
  GList* items = secret_password_search_sync(&other, SECRET_SEARCH_ALL, nullptr, nullptr, "service",
                                             entry.service.c_str(), "account", entry.account.c_str(), nullptr);
  EXPECT_EQ(g_list_length(items), 0u) << "the other schema's entry was replaced";
  g_list_free_full(items, g_object_unref);
  found = ss::read_record(entry);
  ASSERT_TRUE(found && *found);
  EXPECT_EQ(**found, ours);
  EXPECT_TRUE(ss::delete_record(entry));
}

TEST(CredentialStore, InvalidRecordReadsAsNoneAndStays) {
  ss::StoreEntry entry;
  entry.account = "sbtest-invalid";
  const string texts[] = {
      R"({"v":2,"user_id":"u1","refresh_token":"rt1-0123456789abcdef","updated_at":1})",
      R"({"v":1,"user_id":"u1","refresh_token":"rt1-0123456789a","updated_at":1})",
      R"({"v":1,"user_id":"u 1","refresh_token":"rt1-0123456789abcdef","updated_at":1})",
      "not json",
  };
  for (const auto& text : texts) {
    // write_secret stores the text unchecked, which store_record's typed argument would not allow.
    // The second text has a 15-character token, one below the minimum.
    ASSERT_TRUE(ss::write_secret(entry, text));
    auto got = ss::read_record(entry);
    ASSERT_TRUE(got) << text;
    EXPECT_FALSE(*got) << text;
    // Reading must not delete or rewrite what it cannot use; the exact text has to be there still.
    EXPECT_EQ(ss::read_secret(entry).value().value_or(""), text);
  }
  ASSERT_TRUE(ss::write_secret(entry, R"({"v":1,"user_id":"u1","refresh_token":"rt1-0123456789abcdef","updated_at":1,"more":[]})"));
  EXPECT_TRUE(ss::read_record(entry).value()) << "an extra key reads normally";
  EXPECT_TRUE(ss::delete_record(entry));
}
