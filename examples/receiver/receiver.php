<?php
// A sample receiver for Morvane's uploads, for a web server with PHP: it
// saves every multipart/form-data field it is posted into one folder, under
// the field's exact name, and answers 200.
//
// The folder: set $folder below (the web server's user must be able to
// write there), or set the environment variable MORVANE_RECEIVER_DIR.
$folder = getenv('MORVANE_RECEIVER_DIR') ?: __DIR__ . '/received';
//
// Why it parses the raw body: PHP's own form parsing turns "." and blanks
// in field names into "_" (and "[" starts an array), so $_POST would save
// order.18.txt as order_18_txt. This script reads the body from
// php://input and parses it itself, keeping every byte of the name. PHP
// only leaves a multipart body in php://input when its own parsing is off:
// enable_post_data_reading = Off, set where PHP reads it before the body,
// which rules out ini_set() and .user.ini. Use one of
//   - php-fpm (nginx): a pool of its own holding
//       php_admin_flag[enable_post_data_reading] = off
//     (php-fpm-receiver.conf and nginx-receiver.conf beside this script);
//     or, in a pool that serves nothing else, in the nginx location
//       fastcgi_param PHP_VALUE "enable_post_data_reading=Off";
//     (the value stays set in the worker for its later requests);
//   - Apache mod_php: in the <Directory> block, or in .htaccess where
//     AllowOverride allows Options (Debian's default None ignores it)
//       php_flag enable_post_data_reading off
//   - php -S (testing): php -d enable_post_data_reading=0 -S 127.0.0.1:8080
// When it is on, the script answers 500 and says so, rather than saving
// under a changed name; when it was turned off too late (.user.ini), PHP
// passes on no body, and the script answers 500 and says that.
//
// What is saved: the field's value as the multipart rules (RFC 2046)
// define it, byte for byte. Morvane puts one CR LF after the spool text
// ahead of the closing delimiter, and those rules make it part of the
// value, so a saved file is the spool file's text (lines ending in LF)
// followed by CR LF, the same value $_POST would hold.
//
// A name that could reach outside the folder is refused with 400 and
// nothing of that request is saved: an empty name, "." or "..", or a name
// holding "/", "\" or a NUL byte. The service never sends one, as no file
// name can be one; the check guards against anyone else who can post here.
// A refused or failed request makes the service keep the spool file and
// post it again at its next cycle. Each value is written to disk as it
// arrives, under a temporary name, and renamed into place once the whole
// request was read: nothing ever sees half a file, and a value of any size
// takes the same little memory (PHP's memory_limit and post_max_size don't
// apply to a body read this way; the web server's own body limit does:
// client_max_body_size in nginx, LimitRequestBody in Apache).

function answer($code, $text)
{
    http_response_code($code);
    header('Content-Type: text/plain; charset=utf-8');
    echo $text, "\n";
    exit;
}

// The temporary files of this request's values, removed on a failure.
$temporaries = [];

function fail($code, $text)
{
    global $temporaries;
    foreach ($temporaries as $temp) {
        @unlink($temp);
    }
    answer($code, $text);
}

// Splits 'form-data; name="x"' into its first word and its parameters
// (names lower-cased, quotes removed). A quoted value runs to the next
// double quote: the service sends a quote in a name as %22.
function header_params($value)
{
    $parts = explode(';', $value, 2);
    $params = [];
    $rest = isset($parts[1]) ? $parts[1] : '';
    while ($rest !== '') {
        $rest = ltrim($rest, " \t");
        $eq = strpos($rest, '=');
        if ($eq === false) {
            break;
        }
        $key = strtolower(trim(substr($rest, 0, $eq)));
        $rest = substr($rest, $eq + 1);
        if ($rest !== '' && $rest[0] === '"') {
            $end = strpos($rest, '"', 1);
            if ($end === false) {
                fail(400, 'refused: unterminated quoted parameter');
            }
            $params[$key] = substr($rest, 1, $end - 1);
            $rest = substr($rest, $end + 1);
            $semi = strpos($rest, ';');
            $rest = $semi === false ? '' : substr($rest, $semi + 1);
        } else {
            $semi = strpos($rest, ';');
            $params[$key] = trim($semi === false ? $rest : substr($rest, 0, $semi));
            $rest = $semi === false ? '' : substr($rest, $semi + 1);
        }
    }
    return [strtolower(trim($parts[0])), $params];
}

// Reads the body from php://input in pieces, keeping at most one piece and
// a delimiter's length in memory.
class Body
{
    public $buffer = "\r\n"; // so that a first delimiter at the very start is found too
    private $input;

    public function __construct($input)
    {
        $this->input = $input;
    }

    // Appends the next piece to the buffer; false at the body's end.
    public function more()
    {
        if (feof($this->input)) {
            return false;
        }
        $piece = fread($this->input, 65536);
        if ($piece === false) {
            return false;
        }
        $this->buffer .= $piece;
        return $piece !== '' || !feof($this->input);
    }

    public function need($bytes)
    {
        while (strlen($this->buffer) < $bytes && $this->more()) {
        }
    }

    // The bytes before the next $marker, dropping both; at most $limit of them.
    public function take_until($marker, $limit, $what)
    {
        while (true) {
            $at = strpos($this->buffer, $marker);
            if ($at !== false) {
                $head = substr($this->buffer, 0, $at);
                $this->buffer = (string)substr($this->buffer, $at + strlen($marker));
                return $head;
            }
            if (strlen($this->buffer) > $limit + strlen($marker)) {
                fail(400, "refused: $what too long");
            }
            if (!$this->more()) {
                fail(400, "refused: the body ends inside $what");
            }
        }
    }
}

// Reads a multipart/form-data body by RFC 2046 (each delimiter is CR LF,
// "--" and the boundary, and the CR LF before it belongs to the delimiter)
// and writes each field's value, as it arrives, into a temporary file of
// $folder. Returns the [name, temporary path] pairs.
function receive_multipart($body, $boundary, $folder)
{
    global $temporaries;
    $delimiter = "\r\n--" . $boundary;
    $keep = strlen($delimiter) - 1;
    $body->take_until($delimiter, 65536, 'the preamble');
    $fields = [];
    while (true) {
        $body->need(2);
        if (strncmp($body->buffer, '--', 2) === 0) {
            return $fields; // the closing delimiter; the epilogue is ignored
        }
        // Blanks may follow a delimiter before its line end.
        if (trim($body->take_until("\r\n", 1024, 'a delimiter line'), " \t") !== '') {
            fail(400, 'refused: malformed delimiter line');
        }
        $body->need(2);
        if (strncmp($body->buffer, "\r\n", 2) === 0) {
            $head = '';
            $body->buffer = (string)substr($body->buffer, 2);
        } else {
            $head = $body->take_until("\r\n\r\n", 65536, "a part's headers");
        }
        $name = part_name($head);
        check_name($name);
        // tempnam() makes its files 0600; a received file gets the usual mode.
        $temp = tempnam($folder, '.receiving-');
        if ($temp === false) {
            fail(500, 'could not save ' . addcslashes($name, "\0..\37\177..\377"));
        }
        $temporaries[] = $temp;
        $out = fopen($temp, 'wb');
        if ($out === false || !chmod($temp, 0666 & ~umask())) {
            fail(500, 'could not save ' . addcslashes($name, "\0..\37\177..\377"));
        }
        // The value runs to the next delimiter; all but its last bytes,
        // which may begin one, are written as they come.
        while (true) {
            $at = strpos($body->buffer, $delimiter);
            $write = $at !== false ? $at : max(0, strlen($body->buffer) - $keep);
            if ($write > 0 && fwrite($out, substr($body->buffer, 0, $write)) !== $write) {
                fail(500, 'could not save ' . addcslashes($name, "\0..\37\177..\377"));
            }
            if ($at !== false) {
                $body->buffer = (string)substr($body->buffer, $at + strlen($delimiter));
                break;
            }
            $body->buffer = (string)substr($body->buffer, $write);
            if (!$body->more()) {
                fail(400, 'refused: the body ends inside a part');
            }
        }
        if (!fclose($out)) {
            fail(500, 'could not save ' . addcslashes($name, "\0..\37\177..\377"));
        }
        $fields[] = [$name, $temp];
    }
}

function part_name($head)
{
    $name = null;
    foreach (explode("\r\n", $head) as $line) {
        $colon = strpos($line, ':');
        if ($colon !== false && strtolower(trim(substr($line, 0, $colon))) === 'content-disposition') {
            list($kind, $params) = header_params(substr($line, $colon + 1));
            if ($kind === 'form-data' && isset($params['name'])) {
                $name = $params['name'];
            }
        }
    }
    if ($name === null) {
        fail(400, 'refused: a part without a form-data name');
    }
    return $name;
}

function check_name($name)
{
    if ($name === '' || $name === '.' || $name === '..'
        || strpbrk($name, "/\\\0") !== false) {
        fail(400, 'refused: unsafe field name ' . addcslashes($name, "\0..\37\177..\377"));
    }
}

if ($_SERVER['REQUEST_METHOD'] !== 'POST') {
    answer(405, 'only POST is taken here');
}
list($kind, $params) = header_params(isset($_SERVER['CONTENT_TYPE']) ? $_SERVER['CONTENT_TYPE'] : '');
if ($kind !== 'multipart/form-data' || !isset($params['boundary']) || $params['boundary'] === '') {
    answer(400, 'refused: not multipart/form-data with a boundary');
}
if (ini_get('enable_post_data_reading')) {
    answer(500, 'enable_post_data_reading is on, so PHP has taken the body and changed the field names;'
        . ' turn it off for this script in the php-fpm pool (php_admin_flag), the nginx location'
        . ' (fastcgi_param PHP_VALUE) or Apache (php_flag); see the comments at its top');
}
if (!is_dir($folder)) {
    answer(500, 'the folder for received fields does not exist');
}
$input = fopen('php://input', 'rb');
$body = new Body($input);
$body->need(3); // the CR LF put ahead, and the body's first byte
if ($body->buffer === "\r\n" && isset($_SERVER['CONTENT_LENGTH']) && (int)$_SERVER['CONTENT_LENGTH'] > 0) {
    answer(500, 'PHP passed on no body: enable_post_data_reading was turned off too late (.user.ini is'
        . ' read after PHP has taken the body); turn it off in the php-fpm pool (php_admin_flag) or the'
        . ' nginx location (fastcgi_param PHP_VALUE); see the comments at the top of this script');
}
$fields = receive_multipart($body, $params['boundary'], $folder);
if (count($fields) === 0) {
    fail(400, 'refused: no form field in the body');
}
foreach ($fields as $field) {
    list($name, $temp) = $field;
    if (!rename($temp, $folder . DIRECTORY_SEPARATOR . $name)) {
        fail(500, 'could not save ' . addcslashes($name, "\0..\37\177..\377"));
    }
}
$temporaries = [];
answer(200, 'saved ' . count($fields) . ' field(s)');
