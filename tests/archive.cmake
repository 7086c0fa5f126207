# The resource archive layer's tests. Every test archive is made by the tests themselves through
# archive/archive_writer.h.
tumble_add_test(archive_lz_test archive_lz_test.cpp tumble_archive_writer)
tumble_add_test(archive_format_test archive_format_test.cpp tumble_archive_writer)
tumble_add_test(archive_member_test archive_member_test.cpp tumble_archive_writer)
tumble_add_test(archive_search_test archive_search_test.cpp tumble_archive_writer)
