/* Applying a patch while it downloads: `http_update URL REFERENCE NEW` fetches
   the patch with libcurl and feeds each piece to a decoder whose output is the
   library's safe file run, so NEW changes only when every check has passed,
   in one rename. REFERENCE and NEW may be the same file (an update in place).
   Memory stays bounded whatever the patch's size: nothing holds the whole patch.

   Build against an installed molven:
     cc http_update.c $(pkg-config --cflags --libs molven libcurl) -o http_update */
/* isatty, under -std=c99 */
#define _POSIX_C_SOURCE 200809L

#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <curl/curl.h>
#include <molven/molven.h>

struct download {
    CURL *curl;
    molven_decoder *decoder;
    molven_status status;   /* of the last feed: MOLVEN_OK while the run goes on */
    long http_code;         /* a status other than 200 the server answered, or 0 */
    int checked;            /* the status was 200 */
    curl_off_t received;
    curl_off_t shown;       /* received when progress was last shown */
    int progress;           /* standard error is a terminal */
};

static void show_progress(struct download *d, int last) {
    curl_off_t total = -1;
    if (!d->progress) return;
    if (!last && d->received - d->shown < 64 * 1024) return;
    d->shown = d->received;
    curl_easy_getinfo(d->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &total);
    if (total >= 0)
        fprintf(stderr, "\rreceived %" CURL_FORMAT_CURL_OFF_T " of %" CURL_FORMAT_CURL_OFF_T " bytes", d->received,
                total);
    else
        fprintf(stderr, "\rreceived %" CURL_FORMAT_CURL_OFF_T " bytes", d->received);
    if (last) fputc('\n', stderr);
}

/* Each piece of the body as it arrives. curl hands an error page's body here
   too, so the status is checked before the first byte reaches the decoder. */
static size_t on_data(char *data, size_t size, size_t count, void *ctx) {
    struct download *d = (struct download *)ctx;
    const size_t n = size * count;
    if (!d->checked) {
        long code = 0;
        curl_easy_getinfo(d->curl, CURLINFO_RESPONSE_CODE, &code);
        if (code != 200) {
            d->http_code = code;
            return 0; /* anything but n stops the transfer */
        }
        d->checked = 1;
    }
    d->status = molven_decoder_feed(d->decoder, (const unsigned char *)data, n);
    if (d->status != MOLVEN_OK) return 0;
    d->received += (curl_off_t)n;
    show_progress(d, 0);
    return n;
}

/* Text that may hold a server's or a patch's bytes, with the controls a
   terminal would act on shown as \xHH. */
static void put_text(const char *text) {
    const unsigned char *c;
    for (c = (const unsigned char *)text; *c; ++c) {
        if (*c < 0x20 || *c == 0x7F) {
            fprintf(stderr, "\\x%02X", *c);
        } else if (*c == 0xC2 && c[1] >= 0x80 && c[1] <= 0x9F) {
            /* The C1 controls in UTF-8, as the library escapes them. */
            fprintf(stderr, "\\x%02X\\x%02X", c[0], c[1]);
            ++c;
        } else {
            fputc(*c, stderr);
        }
    }
}

static int fail_patch(molven_status status, const molven_result *result) {
    fprintf(stderr, "http_update: %s%s", molven_status_text(status), result->message[0] ? ": " : "");
    put_text(result->message);
    fputs("; the new file was not changed\n", stderr);
    return 1;
}

static CURLcode download(struct download *d, const char *url, char *error) {
    curl_easy_setopt(d->curl, CURLOPT_URL, url);
    curl_easy_setopt(d->curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(d->curl, CURLOPT_WRITEFUNCTION, on_data);
    curl_easy_setopt(d->curl, CURLOPT_WRITEDATA, d);
    curl_easy_setopt(d->curl, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(d->curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(d->curl, CURLOPT_MAXREDIRS, 10L);
#if LIBCURL_VERSION_NUM >= 0x075500
    /* A download URL may redirect to another server, never to a local file. */
    curl_easy_setopt(d->curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(d->curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(d->curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(d->curl, CURLOPT_CONNECTTIMEOUT, 30L);
    /* A server that stops sending is a broken download, not a wait forever. */
    curl_easy_setopt(d->curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(d->curl, CURLOPT_LOW_SPEED_TIME, 60L);
    return curl_easy_perform(d->curl);
}

int main(int argc, char **argv) {
    struct download d;
    molven_result result;
    molven_status status;
    char error[CURL_ERROR_SIZE];
    CURLcode code;
    if (argc != 4) {
        fprintf(stderr, "usage: http_update URL REFERENCE NEW   (molven %s)\n", MOLVEN_VERSION_STRING);
        return 2;
    }
    memset(&d, 0, sizeof d);
    result.message[0] = '\0';
    error[0] = '\0';
    /* NEW is checked before anything is downloaded. */
    status = molven_decoder_open_file(argv[2], argv[3], 0, &d.decoder, &result);
    if (status != MOLVEN_OK) return fail_patch(status, &result);
    if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK || (d.curl = curl_easy_init()) == NULL) {
        fprintf(stderr, "http_update: libcurl cannot start\n");
        molven_decoder_free(d.decoder);
        return 1;
    }
    d.progress = isatty(2);
    code = download(&d, argv[1], error);
    if (code == CURLE_HTTP_RETURNED_ERROR) curl_easy_getinfo(d.curl, CURLINFO_RESPONSE_CODE, &d.http_code);
    if (d.received > 0) show_progress(&d, 1);
    curl_easy_cleanup(d.curl);
    curl_global_cleanup();
    /* When the decoder stopped the transfer, the patch is damaged or for
       another reference: finish says which. */
    if (d.status == MOLVEN_OK && (d.http_code != 0 || code != CURLE_OK)) {
        if (d.http_code != 0)
            fprintf(stderr, "http_update: %s: the server answered HTTP %ld; the new file was not changed\n", argv[1],
                    d.http_code);
        else {
            fprintf(stderr, "http_update: %s: ", argv[1]);
            put_text(error[0] ? error : curl_easy_strerror(code));
            fputs("; the new file was not changed\n", stderr);
        }
        molven_decoder_free(d.decoder);
        return 1;
    }
    status = molven_decoder_finish(d.decoder, &result);
    molven_decoder_free(d.decoder);
    if (status != MOLVEN_OK) return fail_patch(status, &result);
    printf("%s: %llu bytes from %s\n", argv[3], result.bytes_written, argv[1]);
    return 0;
}
